#pragma once
// The page's scripts, built into the library. The host's module loader puts
// the core and the native bindings in one module script, followed by
//   window.interpreter = new NativeInterpreter(editsUrl, eventsUrl);
// and its onload hook; the query channel goes in a second module script.
//
// What the page offers: NativeInterpreter(editsUrl, eventsUrl) with
// initialize(root), serializeIpcMessage(method, params = {}),
// waitForRequest(headless), applyBatch(bytes), the element operations
// getClientRect, getScrollWidth, getScrollHeight, getScrollLeft,
// getScrollTop, scrollTo(id, behavior) and setFocus(id, flag); and
// window.createQuery(id) / window.getQuery(id).
#include <string>
#include <string_view>

namespace ui_runtime {

// The interpreter core with the event table it shares with the runtime.
std::string page_core_script();
// NativeInterpreter: the fetch loop, the synchronous event request, ipc.
std::string_view page_native_script();
std::string_view page_query_script();

}  // namespace ui_runtime
