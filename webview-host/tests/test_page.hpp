#pragma once
// A minimal page interpreter for the host's tests: batches are JSON texts
// {"html": ...} that replace the root's contents; elements carry their id in
// "data-uid"; clicks, inputs and keys go to the events URL synchronously.
#include "webview_host/protocol.hpp"

namespace webview_host_test {
webview_host::PageScripts test_page_scripts();
}
