/*
 * Holds the parameter list of one effect instance: index 0 is a host-made layer definition, and
 * each add appends an entry with the effect's definition as declared plus a current copy, seeded
 * from the default for sliders, checkboxes and colours. The typed setters and getters reach
 * entries through entryOfKind, which rejects an unknown index with std::out_of_range and another
 * declared kind with std::invalid_argument. Check-outs are recorded as record-address and index
 * pairs, check-ins remove the matching pair, and unbalanced reports what is left.
 */
#include "ParamStore.h"

#include <cstring>
#include <stdexcept>

namespace corvane::host::detail {

namespace {

PF_ParamDef inputLayerDef() {
  PF_ParamDef def{};
  def.param_type = PF_Param_LAYER;
  return def;
}

}  // namespace

// The constructor resets, so a new store already holds the input layer at index 0.
ParamStore::ParamStore() { reset(); }

void ParamStore::reset() {
  entries_.clear();
  Entry input;
  input.declared = inputLayerDef();
  input.current = input.declared;
  entries_.push_back(input);
  outstanding_.clear();
  unmatchedCheckins_ = 0;
}

void ParamStore::add(const PF_ParamDef& def) {
  Entry entry;
  entry.declared = def;  // byte for byte, an unterminated name included
  // The checkbox name is copied into a shared string that outlives the effect's own; its heap
  // address stays put when entries_ grows, and both declared and current point at it.
  if (def.param_type == PF_Param_CHECKBOX) {
    const char* text = def.u.bd.u.nameptr;
    entry.text = std::make_shared<std::string>(text != nullptr ? text : "");
    entry.declared.u.bd.u.nameptr = text != nullptr ? entry.text->c_str() : nullptr;
  }
  entry.current = entry.declared;
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER:
      entry.current.u.fs_d.value = static_cast<PF_FpLong>(def.u.fs_d.dephault);
      break;
    case PF_Param_CHECKBOX:
      // Any non-zero default becomes 1.
      entry.current.u.bd.value = def.u.bd.dephault != 0 ? 1 : 0;
      break;
    case PF_Param_COLOR:
      entry.current.u.cd.value = def.u.cd.dephault;
      break;
    default:
      break;
  }
  entries_.push_back(std::move(entry));
}

int ParamStore::indexOf(const std::string& name) const {
  for (int i = 0; i < count(); ++i) {
    const PF_ParamDef& d = entries_[static_cast<std::size_t>(i)].declared;
    // Names need not be zero-terminated, so strnlen stops at the array's size; group-end entries
    // never match, and the first match wins for duplicate names.
    const std::string shown(d.name, strnlen(d.name, sizeof(d.name)));
    if (d.param_type != PF_Param_GROUP_END && name == shown) {
      return i;
    }
  }
  return -1;
}

const ParamStore::Entry& ParamStore::entryOfKind(int index, PF_ParamType type) const {
  if (!has(index)) {
    throw std::out_of_range("no parameter at index " + std::to_string(index));
  }
  const Entry& e = entries_[static_cast<std::size_t>(index)];
  if (e.declared.param_type != type) {
    throw std::invalid_argument("parameter " + std::to_string(index) + " (" + e.declared.name +
                                ") is of kind " + std::to_string(e.declared.param_type) + ", not " +
                                std::to_string(type));
  }
  return e;
}

ParamStore::Entry& ParamStore::entryOfKind(int index, PF_ParamType type) {
  // The cast only removes the const added by the call on the same line, as the store itself is
  // non-const here.
  return const_cast<Entry&>(static_cast<const ParamStore*>(this)->entryOfKind(index, type));
}

void ParamStore::setFloat(int index, double value) {
  entryOfKind(index, PF_Param_FLOAT_SLIDER).current.u.fs_d.value = value;
}

void ParamStore::setCheckbox(int index, bool on) {
  entryOfKind(index, PF_Param_CHECKBOX).current.u.bd.value = on ? 1 : 0;
}

void ParamStore::setColor(int index, PF_Pixel color) {
  entryOfKind(index, PF_Param_COLOR).current.u.cd.value = color;
}

double ParamStore::floatValue(int index) const {
  return entryOfKind(index, PF_Param_FLOAT_SLIDER).current.u.fs_d.value;
}

bool ParamStore::checkboxValue(int index) const {
  return entryOfKind(index, PF_Param_CHECKBOX).current.u.bd.value != 0;
}

PF_Pixel ParamStore::colorValue(int index) const {
  return entryOfKind(index, PF_Param_COLOR).current.u.cd.value;
}

void ParamStore::noteCheckout(const PF_ParamDef* record, int index) {
  outstanding_.emplace_back(record, index);
}

int ParamStore::noteCheckin(const PF_ParamDef* record) {
  // Searches from the oldest check-out, so of two check-outs into the same record the earlier is
  // removed first.
  for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
    if (it->first == record) {
      const int index = it->second;
      outstanding_.erase(it);
      return index;
    }
  }
  ++unmatchedCheckins_;
  return -1;
}

// Empty when balanced, else e.g. "parameter 2 checked out and not checked in; 1 parameter
// check-in(s) without a check-out; ".
std::string ParamStore::unbalanced() const {
  std::string out;
  for (const auto& o : outstanding_) {
    out += "parameter " + std::to_string(o.second) + " checked out and not checked in; ";
  }
  if (unmatchedCheckins_ > 0) {
    out += std::to_string(unmatchedCheckins_) + " parameter check-in(s) without a check-out; ";
  }
  return out;
}

}  // namespace corvane::host::detail
