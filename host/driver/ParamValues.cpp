#include "ParamValues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "DecimalText.h"
#include "Scene.h"
#include "UserText.h"
#include "corvane/host/Host.h"

namespace corvane::driver {
namespace {

std::string formatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

std::string formatColor(const PF_Pixel& p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", p.red, p.green, p.blue);
  return buf;
}

std::string lower(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

const char* kindName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
      return "layer";
    case PF_Param_CHECKBOX:
      return "checkbox";
    case PF_Param_COLOR:
      return "colour";
    case PF_Param_FLOAT_SLIDER:
      return "float";
    case PF_Param_GROUP_START:
      return "group start";
    case PF_Param_GROUP_END:
      return "group end";
    default:
      return "other";
  }
}

bool takesValue(PF_ParamType type) {
  return type == PF_Param_CHECKBOX || type == PF_Param_COLOR || type == PF_Param_FLOAT_SLIDER;
}

std::string shownName(const PF_ParamDef& def) {
  return std::string(def.name, strnlen(def.name, sizeof def.name));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The names of the parameters that take a value, for messages.
std::string settableNames(const host::Host& host) {
  std::string names;
  for (int i = 0; i < host.paramCount(); ++i) {
    const PF_ParamDef def = host.paramDef(i);
    if (takesValue(def.param_type)) {
      names += names.empty() ? "" : ", ";
      names += "\"" + shownName(def) + "\"";
    }
  }
  return names;
}

// The declaration of the parameter shown as `name`, for setting a value.
int findSettable(host::Host& host, const std::string& name) {
  host.ensureParams();
  const int index = host.paramIndex(name);
  if (index < 0) {
    std::string hint;
    for (int i = 0; i < host.paramCount(); ++i) {
      const PF_ParamDef def = host.paramDef(i);
      if (takesValue(def.param_type) && lower(shownName(def)) == lower(name)) {
        hint = " (did you mean \"" + shownName(def) + "\"?)";
      }
    }
    throw std::invalid_argument("unknown parameter " + quotedText(name, '"') + hint +
                                "; the parameters are " + settableNames(host));
  }
  const PF_ParamDef def = host.paramDef(index);
  if (!takesValue(def.param_type)) {
    throw std::invalid_argument(quotedText(name, '"') + " is a " + kindName(def.param_type) +
                                " and takes no value");
  }
  return index;
}

std::string acceptedRange(const PF_ParamDef& def) {
  return formatNumber(static_cast<double>(def.u.fs_d.valid_min)) + " to " +
         formatNumber(static_cast<double>(def.u.fs_d.valid_max));
}

// A float slider's value within its accepted range. The bounds are single precision, so the
// value is compared as one too: "0.1" is the bound 0.1f, not the double just above it.
double checkedFloat(const PF_ParamDef& def, double v, const std::string& text) {
  const bool representable = std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
  const float f = representable ? static_cast<float>(v) : 0.0f;
  if (!representable || f < def.u.fs_d.valid_min || f > def.u.fs_d.valid_max) {
    throw std::invalid_argument("\"" + shownName(def) + "\": " + text +
                                " is outside the accepted range " + acceptedRange(def));
  }
  return v;
}

void apply(host::Host& host, int index, const ParamValue& value) {
  if (const double* f = std::get_if<double>(&value)) {
    host.setFloat(index, *f);
  } else if (const bool* b = std::get_if<bool>(&value)) {
    host.setCheckbox(index, *b);
  } else {
    host.setColor(index, std::get<PF_Pixel>(value));
  }
}

}  // namespace

ParamValue parseParamText(const PF_ParamDef& def, const std::string& text) {
  const std::string name = "\"" + shownName(def) + "\"";
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      double v = 0.0;
      const DecimalRead read = readDecimal(text, v);
      if (read == DecimalRead::kNotDecimal) {
        throw std::invalid_argument(name + " takes a number from " + acceptedRange(def) + ", not " +
                                    quotedText(text, '"'));
      }
      if (read != DecimalRead::kOk) {
        throw std::invalid_argument(name + ": " + decimalRangeProblem(text, read));
      }
      return checkedFloat(def, v, text);
    }
    case PF_Param_CHECKBOX: {
      const std::string v = lower(text);
      if (v == "on") return true;
      if (v == "off") return false;
      throw std::invalid_argument(name + " takes on or off, not " + quotedText(text, '"'));
    }
    case PF_Param_COLOR: {
      bool ok = text.size() == 7 && text[0] == '#';
      int digits[6] = {};
      for (int i = 0; ok && i < 6; ++i) {
        digits[i] = hexDigit(text[static_cast<std::size_t>(i) + 1]);
        ok = digits[i] >= 0;
      }
      if (!ok) {
        throw std::invalid_argument(name + " takes a colour as #rrggbb, not " +
                                    quotedText(text, '"'));
      }
      PF_Pixel p;
      p.alpha = 255;
      p.red = static_cast<A_u_char>(digits[0] * 16 + digits[1]);
      p.green = static_cast<A_u_char>(digits[2] * 16 + digits[3]);
      p.blue = static_cast<A_u_char>(digits[4] * 16 + digits[5]);
      return p;
    }
    default:
      throw std::invalid_argument(name + " is a " + kindName(def.param_type) +
                                  " and takes no value");
  }
}

void setParamByName(host::Host& host, const std::string& name, const std::string& text) {
  const int index = findSettable(host, name);
  apply(host, index, parseParamText(host.paramDef(index), text));
}

void setParamFromScene(host::Host& host, const SceneParam& param) {
  const int index = findSettable(host, param.name);
  const PF_ParamDef def = host.paramDef(index);
  if (const std::string* text = std::get_if<std::string>(&param.value)) {
    apply(host, index, parseParamText(def, *text));
  } else if (const bool* b = std::get_if<bool>(&param.value)) {
    if (def.param_type != PF_Param_CHECKBOX) {
      throw std::invalid_argument(quotedText(param.name, '"') + " is a " +
                                  kindName(def.param_type) + " and takes no true/false");
    }
    apply(host, index, *b);
  } else {
    if (def.param_type != PF_Param_FLOAT_SLIDER) {
      throw std::invalid_argument(quotedText(param.name, '"') + " is a " +
                                  kindName(def.param_type) + " and takes no number");
    }
    const double v = std::get<double>(param.value);
    apply(host, index, checkedFloat(def, v, formatNumber(v)));
  }
}

void printParamTable(const host::Host& host, std::ostream& out) {
  struct Row {
    std::string cells[9];
  };
  std::vector<Row> rows;
  rows.push_back(
      {{"index", "ID", "kind", "name", "accepted", "slider", "default", "precision", "flags"}});
  for (int i = 0; i < host.paramCount(); ++i) {
    const PF_ParamDef def = host.paramDef(i);
    Row row;
    row.cells[0] = std::to_string(i);
    row.cells[1] = i == 0 ? "-" : std::to_string(def.uu.id);
    row.cells[2] = kindName(def.param_type);
    row.cells[3] = i == 0 && shownName(def).empty() ? "(input layer)" : shownName(def);
    if (def.param_type == PF_Param_FLOAT_SLIDER) {
      const PF_FloatSliderDef& fs = def.u.fs_d;
      row.cells[4] = formatNumber(static_cast<double>(fs.valid_min)) + " .. " +
                     formatNumber(static_cast<double>(fs.valid_max));
      row.cells[5] = formatNumber(static_cast<double>(fs.slider_min)) + " .. " +
                     formatNumber(static_cast<double>(fs.slider_max));
      row.cells[6] = formatNumber(static_cast<double>(fs.dephault));
      row.cells[7] = std::to_string(fs.precision);
    } else if (def.param_type == PF_Param_CHECKBOX) {
      row.cells[6] = def.u.bd.dephault != 0 ? "on" : "off";
    } else if (def.param_type == PF_Param_COLOR) {
      row.cells[6] = formatColor(def.u.cd.dephault);
    }
    if (def.flags != 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(def.flags));
      row.cells[8] = buf;
      if ((def.flags & PF_ParamFlag_START_COLLAPSED) != 0) row.cells[8] += " collapsed";
      if ((def.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS) != 0) {
        row.cells[8] += " value-for-old-projects";
      }
    }
    rows.push_back(row);
  }
  std::size_t widths[9] = {};
  for (const Row& row : rows) {
    for (int c = 0; c < 9; ++c) {
      widths[c] = std::max(widths[c], row.cells[c].size());
    }
  }
  for (const Row& row : rows) {
    std::string line;
    for (int c = 0; c < 9; ++c) {
      line += row.cells[c];
      if (c < 8) {
        line.append(widths[c] - row.cells[c].size() + 2, ' ');
      }
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    out << line << '\n';
  }
}

}  // namespace corvane::driver
