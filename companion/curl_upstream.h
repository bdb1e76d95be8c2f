#pragma once

#include "companion/upstream.h"

namespace tavrin::companion {

/// Upstream requests over libcurl, each on its own connection (nothing reused, so dropping a
/// transfer closes the socket the model server watches). Loopback addresses never go through a
/// proxy; other hosts follow the usual proxy variables. Call curl_global_init first.
class CurlUpstream : public UpstreamClient {
public:
    std::unique_ptr<UpstreamTransfer> start(const UpstreamRequest& request) override;
};

} // namespace tavrin::companion
