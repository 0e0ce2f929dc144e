#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/app_handle.hpp"
#include "pty/pty_facility.hpp"
#include "pty/pty_session.hpp"

namespace studio {

// Emits one `pty-data` event carrying `text`.
void emit_pty_data(AppHandle& app, std::string text);

// Body of a session's reader thread: carries the output to the page as
// `pty-data` and, when the output ends while the session is current, reports
// the program's end with one `pty-exit`. Retires silently once the session
// counter has moved past `session_id`.
void run_pty_reader(AppHandle& app, std::shared_ptr<PtyReader> reader,
                    std::shared_ptr<std::atomic<std::uint64_t>> session_counter, std::shared_ptr<ChildSlot> child_slot,
                    std::uint64_t session_id);

}  // namespace studio
