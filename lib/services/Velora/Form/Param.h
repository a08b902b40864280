// Velora::Form::Param: a parsed form's repeated parameters (name, name-0,
// name-1 ...) folded back into one list of values per base name.
//
//   Form::Param& request = Form::Param::create();                // the request, parsed once
//   Form::Param args = Form::Param::from_form(arguments_map);    // a view of other arguments
//   List acls = args.param("acl");
//
// The base name of an entry is its name without a trailing "-" and digits;
// entries are taken in the order of that number (a name without one counts
// as -1, so x comes before x-0), equal numbers in the form's order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"

namespace Velora::Form {

class Param {
public:
    // The view of a given form map. It is not remembered: the request's view
    // stays what create() gives.
    static Param from_form(const Map& form);
    // With a `parseform_hr` map in the options: a new view of it (as
    // from_form). Otherwise the request's view, built from Form::parseform()
    // on first use and the same object for the rest of the process.
    static Param& create();
    static Param create(const Map& options);

    // Every base name, once each, in the order first seen.
    std::vector<std::string> names() const;
    // All values of a base name, or nothing when the view has none.
    std::optional<List> param(std::string_view name) const;
    // The first value of a base name (absent when none).
    Value param_first(std::string_view name) const;
    // Replaces the name's values and returns them.
    List param(std::string_view name, List values);

private:
    void _init_from_parseform_hr(const Map& form);
    Map values_;  // base name -> list of values
};

}  // namespace Velora::Form
