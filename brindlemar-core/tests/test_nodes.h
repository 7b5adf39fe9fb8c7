#pragma once

#include <string>
#include <utility>

#include "brindlemar/types.h"

namespace brindlemar {

// A node of `protocol` that carries nothing but its share link, for the builders that read the
// link themselves.
inline VpnNode node_of(std::string protocol, std::string link) {
  VpnNode node = VpnNode::unsupported("t", std::move(link));
  node.protocol = std::move(protocol);
  return node;
}

}  // namespace brindlemar
