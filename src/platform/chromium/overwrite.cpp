#include "platform/chromium/overwrite.h"

#include <cstring>

namespace plexo::chromium {

void Overwrite(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

void Overwrite(nlohmann::json& value) {
  if (value.is_string()) {
    Overwrite(value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (auto& element : value) Overwrite(element);
  } else if (value.is_object()) {
    // Keys are the page's too (an object it passed); they can't be changed
    // in place, so the object is emptied after its values.
    for (auto& element : value) Overwrite(element);
    value.clear();
  }
}

}  // namespace plexo::chromium
