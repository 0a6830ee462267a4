#pragma once
#include <cstdint>
#include <vector>

#include "server/request_handler.h"
#include "server/server_options.h"

// The faults that change what a reply says (server_options.h): a session asks
// here before and after its request handler.
namespace mvserver {

// The request the handler is given: an item request asks for the fault's key.
std::vector<uint8_t> FaultedRequest(const FaultOptions& faults,
                                    const std::vector<uint8_t>& request);
// A reply changed after the handler made it: file lists with the extra names,
// item replies of another kind.
void FaultReply(const FaultOptions& faults, Reply* reply);

}  // namespace mvserver
