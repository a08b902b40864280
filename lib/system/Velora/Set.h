// Velora::Set: difference and intersection of lists, elements compared as texts.
#pragma once

#include <initializer_list>

#include "Velora/Value.h"

namespace Velora::Set {

// The elements of `first` that occur in none of `others`, in the order of
// `first`, repeats kept. With no others: the whole first list.
List difference(const List& first, std::initializer_list<List> others = {});
List difference(const List& first, const std::vector<List>& others);

// The elements of `first` that occur in `second`, in the order of `first`, repeats kept.
List intersection(const List& first, const List& second);

}  // namespace Velora::Set
