#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace plexo::engine {

// A string-keyed map that remembers insertion order. The engine's settings
// and switches are read in the order they were written, so a std::map would
// lose information the callers care about.
template <class Value>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, Value>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) Set(entry.first, entry.second);
  }

  // Replaces the value of an existing key in place; appends a new key.
  void Set(const std::string& key, Value value) {
    if (Value* existing = Find(key)) {
      *existing = std::move(value);
    } else {
      entries_.emplace_back(key, std::move(value));
    }
  }

  [[nodiscard]] Value* Find(const std::string& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
  }
  [[nodiscard]] const Value* Find(const std::string& key) const {
    return const_cast<OrderedMap*>(this)->Find(key);
  }
  [[nodiscard]] bool Contains(const std::string& key) const { return Find(key) != nullptr; }

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace plexo::engine
