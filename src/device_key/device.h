// The host's side of the native module's entry points.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "core/app.h"

namespace velotide::device {

// {code, message}; written as {"code": ..., "message": ...} in that order.
struct Failure {
    std::string code;
    std::string message;

    Failure(std::string c, std::string m) : code(std::move(c)), message(std::move(m)) {}
    // An operating-system input/output error.
    static Failure from(const std::error_code& ec) { return {"failed", ec.message()}; }
    // A reply whose "ok" is not the boolean true.
    static Failure from_reply(const json& reply);

    // The command error the page receives: an object, never a text.
    json to_json() const;
};

// Sends the request through the module and answers the whole reply (with
// "ok") or throws Failure. Blocks the calling thread for the exchange.
json call(json request);

// The module's two entry points; tests put a stand-in in their place.
struct ModuleEntry {
    void (*call)(const uint8_t*, intptr_t, uint8_t**, intptr_t*);
    void (*free)(uint8_t*);
};
ModuleEntry default_module_entry();
// Returns the entry points in place before.
ModuleEntry set_module_entry(ModuleEntry entry);

}  // namespace velotide::device
