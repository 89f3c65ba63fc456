/*
 * Looks a symbol up in the 30-row table by a case-sensitive linear scan.
 */
#include "models/element_table.h"

namespace emc::models {

std::optional<Element> FindElement(std::string_view symbol) {
  for (const Element& row : ElementTable) {
    if (row.symbol == symbol) return row;
  }
  return std::nullopt;
}

}  // namespace emc::models
