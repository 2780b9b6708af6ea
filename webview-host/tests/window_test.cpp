namespace webview_host_test { void prepare_environment() {} }
