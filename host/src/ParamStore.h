// The parameter list of one effect instance: deep copies of the definitions the effect
// added (the input layer at index 0 is the host's own), each with its current value, and
// the bookkeeping of parameter check-outs. Not synchronised: the owner locks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aesdk/aesdk.h"

namespace corvane::host::detail {

class ParamStore {
 public:
  ParamStore();

  // Back to the input layer alone; forgets check-outs.
  void reset();
  // Appends a deep copy of `def` (the checkbox text is copied and kept alive); the value
  // becomes the definition's default.
  void add(const PF_ParamDef& def);

  int count() const { return static_cast<int>(entries_.size()); }
  bool has(int index) const { return index >= 0 && index < count(); }
  // As the effect declared it.
  const PF_ParamDef& declared(int index) const { return entries_.at(index).declared; }
  // The declared definition with the current value.
  const PF_ParamDef& current(int index) const { return entries_.at(index).current; }
  int indexOf(const std::string& name) const;

  // Throw std::out_of_range for an unknown index, std::invalid_argument for another kind.
  void setFloat(int index, double value);
  void setCheckbox(int index, bool on);
  void setColor(int index, PF_Pixel color);
  double floatValue(int index) const;
  bool checkboxValue(int index) const;
  PF_Pixel colorValue(int index) const;

  // Check-out bookkeeping: the record lent out and the index it holds.
  void noteCheckout(const PF_ParamDef* record, int index);
  // The index the record was checked out for, or -1 (counted as an unmatched check-in).
  int noteCheckin(const PF_ParamDef* record);
  std::string unbalanced() const;

 private:
  struct Entry {
    PF_ParamDef declared{};
    PF_ParamDef current{};
    std::shared_ptr<std::string> text;  // what u.bd.u.nameptr points to
  };
  const Entry& entryOfKind(int index, PF_ParamType type) const;
  Entry& entryOfKind(int index, PF_ParamType type);

  std::vector<Entry> entries_;
  std::vector<std::pair<const PF_ParamDef*, int>> outstanding_;
  int unmatchedCheckins_ = 0;
};

}  // namespace corvane::host::detail
