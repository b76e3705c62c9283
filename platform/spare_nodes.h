// The nodes of a node-based map (std::map, std::unordered_map) kept after their entries left, for the
// next entries: a map whose entries come and go all the time (timers set per packet, pool blocks,
// scheduled callbacks) then seldom allocates or frees.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace kvplat {

template <class Map, std::size_t Capacity>
class SpareNodes {
 public:
  SpareNodes() { spare_.reserve(Capacity); }

  // Adds key -> value (the key must not be there yet), in a kept node when there is one.
  void Insert(Map& map, typename Map::key_type key, typename Map::mapped_type value) {
    if (spare_.empty()) {
      map.emplace(std::move(key), std::move(value));
      return;
    }
    typename Map::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = std::move(key);
    node.mapped() = std::move(value);
    map.insert(std::move(node));
  }

  // Removes the entry and gives its value; the node is kept (emptied) while fewer than Capacity are.
  typename Map::mapped_type Take(Map& map, typename Map::iterator entry) {
    typename Map::node_type node = map.extract(entry);
    typename Map::mapped_type value = std::move(node.mapped());
    node.mapped() = typename Map::mapped_type{};
    if (spare_.size() < Capacity) spare_.push_back(std::move(node));
    return value;
  }

  void Clear() { spare_.clear(); }

 private:
  std::vector<typename Map::node_type> spare_;
};

}  // namespace kvplat
