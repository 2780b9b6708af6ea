/*
 * Checks the functions that turn text or JSON from the page into typed values: script messages,
 * query outcomes, file dialog requests and page events. They share a strict style: required fields
 * must be there with the right type, a repeated key is refused, and so is an array in place of an
 * object. The script message and page event readers take raw text and must also refuse what is not
 * JSON, while the other two take a value that is already parsed.
 */
#include <gtest/gtest.h>

#include "support/encoding.hpp"
#include "webview_host/events.hpp"
#include "webview_host/file_upload.hpp"
#include "webview_host/ipc.hpp"
#include "webview_host/query.hpp"

using namespace webview_host;

namespace {

TEST(ScriptMessages, StrictReader) {
  // method and params are both required, in either order, and method must be a string; token may
  // be absent but must be a string if given. An unknown key such as extra passes.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"method":"initialize","params":{}})", true},
      {R"({"params":{},"method":"initialize","extra":[1]})", true},
      {R"({"method":"initialize","params":{},"token":"abc"})", true},
      {R"({"method":"initialize"})", false},
      {R"({"params":{}})", false},
      {R"({"method":"initialize","params":{},"method":"query"})", false},
      {R"({"method":"initialize","params":{},"params":{}})", false},
      {R"({"method":"initialize","params":{},"token":"a","token":"b"})", false},
      {R"({"method":1,"params":{}})", false},
      {R"({"method":"initialize","params":{},"token":5})", false},
      {R"(["initialize",{}])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ipc_message(c.text).has_value(), c.valid) << c.text;
  EXPECT_EQ(ipc_method("initialize"), IpcMethod::Initialize);
  // Names match by exact case, and one that is not recognised maps to Unknown.
  EXPECT_EQ(ipc_method("Initialize"), IpcMethod::Unknown);
  EXPECT_EQ(ipc_method("user_event"), IpcMethod::UserEvent);
  EXPECT_EQ(ipc_method("history_pop"), IpcMethod::HistoryPop);
}

TEST(ScriptMessages, QueryResultReader) {
  // return may leave data out, but return_error and send must have it. The id must be written as a
  // non-negative integer, so 1.0 fails although it equals 1. In rows where valid is false, method
  // is only a filler and is not compared.
  struct Case {
    const char* text;
    bool valid;
    QueryResult::Method method;
  } cases[] = {
      {R"({"id":3,"data":{"method":"return","data":42}})", true, QueryResult::Method::Return},
      {R"({"id":3,"data":{"method":"return"}})", true, QueryResult::Method::Return},
      {R"({"id":3,"data":{"method":"return","data":null}})", true, QueryResult::Method::Return},
      {R"({"id":3,"data":{"method":"return_error","data":"x"}})", true, QueryResult::Method::ReturnError},
      {R"({"id":3,"data":{"method":"return_error"}})", false, {}},
      {R"({"id":3,"data":{"method":"send","data":[1]}})", true, QueryResult::Method::Send},
      {R"({"id":3,"data":{"method":"send"}})", false, {}},
      {R"({"id":3,"data":{"method":"drop"}})", true, QueryResult::Method::Drop},
      {R"({"id":3,"data":{"method":"Drop"}})", false, {}},
      {R"({"id":-1,"data":{"method":"drop"}})", false, {}},
      {R"({"id":1.0,"data":{"method":"drop"}})", false, {}},
      {R"({"data":{"method":"drop"}})", false, {}},
      {R"({"id":1,"id":2,"data":{"method":"drop"}})", false, {}},
      {R"({"id":1,"data":{"method":"drop","method":"return"}})", false, {}},
      {R"({"id":1,"data":[]})", false, {}},
      {R"([1,{"method":"drop"}])", false, {}},
  };
  for (const auto& c : cases) {
    // Each row has to be valid JSON, since the parse result is dereferenced unchecked. Repeated
    // keys must survive parsing for the reader to refuse them.
    auto r = read_query_result(*support::parse_json(c.text));
    ASSERT_EQ(r.has_value(), c.valid) << c.text;
    if (r) {
      EXPECT_EQ(r->method, c.method) << c.text;
    }
  }
  auto r = read_query_result(*support::parse_json(R"({"id":3,"data":{"method":"return"}})"));
  // Data missing from a return comes out as null.
  EXPECT_TRUE(r->data.is_null());
}

TEST(ScriptMessages, FileDialogRequestReader) {
  auto parse = [](const char* text) { return read_file_dialog_request(*support::parse_json(text)); };
  auto full = parse(
      R"({"accept":".png,.jpg","multiple":true,"directory":false,"event":"change&input","target":7,"bubbles":true,"x":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->accept, ".png,.jpg");
  EXPECT_TRUE(full->multiple);
  EXPECT_EQ(full->target, 7u);
  auto no_accept = parse(R"({"multiple":false,"directory":true,"event":"change","target":0,"bubbles":false})");
  ASSERT_TRUE(no_accept);
  // accept may be left out, which gives an empty optional, and an explicit null is accepted as
  // well.
  EXPECT_FALSE(no_accept->accept);
  EXPECT_TRUE(parse(R"({"accept":null,"multiple":false,"directory":true,"event":"change","target":0,"bubbles":false})"));
  // Each row breaks one rule: target must be present as a non-negative integer, multiple must be a
  // boolean, accept must be a string unless null, no key may repeat, and the request must be an
  // object.
  for (const char* bad : {
           R"({"multiple":false,"directory":false,"event":"change","target":-1,"bubbles":false})",
           R"({"multiple":false,"directory":false,"event":"change","target":1.5,"bubbles":false})",
           R"({"multiple":false,"directory":false,"event":"change","target":"1","bubbles":false})",
           R"({"multiple":false,"directory":false,"event":"change","bubbles":false})",
           R"({"multiple":"no","directory":false,"event":"change","target":1,"bubbles":false})",
           R"({"accept":3,"multiple":false,"directory":false,"event":"change","target":1,"bubbles":false})",
           R"({"multiple":false,"multiple":true,"directory":false,"event":"change","target":1,"bubbles":false})",
           R"([null,false,false,"change",1,false])",
       }) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

TEST(EventRequests, HeaderAndRecord) {
  EXPECT_EQ(decode_event_header(std::nullopt).error(), EventHeaderError::Missing);
  // These bytes are neither UTF-8 nor base64, so the expected error also fixes the order: the
  // UTF-8 check comes first.
  EXPECT_EQ(decode_event_header(std::string("\xff\xfe")).error(), EventHeaderError::NotUtf8);
  EXPECT_EQ(decode_event_header(std::string("e30")).error(), EventHeaderError::NotBase64);  // no padding
  // The two bytes of {} fill only three base64 characters, so the closing = is required.
  EXPECT_EQ(decode_event_header(std::string("e30=")).value(), "{}");
  EXPECT_EQ(event_header_error_text(EventHeaderError::Missing), "uihost-data header not set");
  EXPECT_EQ(event_header_error_text(EventHeaderError::NotUtf8), "uihost-data header is not a valid (utf-8) string");
  EXPECT_EQ(event_header_error_text(EventHeaderError::NotBase64), "uihost-data header is not a base64 string");

  auto e = read_page_event(R"({"name":"click","data":{"x":1},"element":4,"bubbles":true})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "click");
  EXPECT_EQ(e->element, 4u);
  EXPECT_TRUE(e->bubbles);
  for (const char* bad : {"not json", R"({"name":"click","data":{},"element":-4,"bubbles":true})",
                          R"({"name":"click","data":{},"bubbles":true})",
                          R"({"name":"click","name":"x","data":{},"element":1,"bubbles":true})", R"([])"}) {
    EXPECT_FALSE(read_page_event(bad)) << bad;
  }
  // One sign of files is enough: a non-empty files array, files set to true, or has_files set to
  // true, which counts even beside an empty array.
  EXPECT_TRUE(drag_record_has_files(*support::parse_json(R"({"files":["a"]})")));
  EXPECT_TRUE(drag_record_has_files(*support::parse_json(R"({"files":true})")));
  EXPECT_TRUE(drag_record_has_files(*support::parse_json(R"({"has_files":true,"files":[]})")));
  EXPECT_FALSE(drag_record_has_files(*support::parse_json(R"({"has_files":false})")));
  EXPECT_FALSE(drag_record_has_files(*support::parse_json(R"({"files":[]})")));
  EXPECT_FALSE(drag_record_has_files(*support::parse_json(R"({})")));
  EXPECT_TRUE(is_drag_event("drop"));
  EXPECT_FALSE(is_drag_event("click"));
}

}  // namespace
