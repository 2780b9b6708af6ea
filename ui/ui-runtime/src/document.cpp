#include "ui_runtime/document.hpp"

#include "runtime_internal.hpp"
#include "text_format.hpp"

namespace ui_runtime {

void append_js_string_literal(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  support::append_json_string(out, s);
  // JSON allows U+2028, U+2029 and "<" raw; older JavaScript string literals
  // did not take the two separators, and "</script" must never appear in an
  // inline script. Most texts hold none of them: the quoted text stays as
  // it was written.
  const std::string_view q(out.data() + start, out.size() - start);
  const bool lt = q.find('<') != std::string_view::npos;
  const bool separators = q.find("\xe2\x80\xa8") != std::string_view::npos || q.find("\xe2\x80\xa9") != std::string_view::npos;
  if (!lt && !separators) return;
  const std::string quoted(q);
  out.resize(start);
  out.reserve(start + quoted.size() + 64);
  std::size_t run = 0;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    if (c != '<' && c != 0xe2) continue;
    if (c == 0xe2 && !(i + 2 < quoted.size() && static_cast<unsigned char>(quoted[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(quoted[i + 2]) == 0xa8 || static_cast<unsigned char>(quoted[i + 2]) == 0xa9))) {
      continue;
    }
    out.append(quoted, run, i - run);
    if (c == '<') {
      out += "\\u003c";  // never "</script" inside an inline script
      run = i + 1;
    } else {
      out += static_cast<unsigned char>(quoted[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
      run = i + 1;
    }
  }
  out.append(quoted, run, std::string::npos);
}

std::string js_string_literal(std::string_view s) {
  std::string out;
  append_js_string_literal(out, s);
  return out;
}

std::string head_element_script(std::string_view tag, const std::vector<std::pair<std::string, std::string>>& attributes,
                                const std::optional<std::string>& contents) {
  std::string s = "const e = document.createElement(" + js_string_literal(tag) + ");";
  for (const auto& [k, v] : attributes) {
    s += "e.setAttribute(" + js_string_literal(k) + ", " + js_string_literal(v) + ");";
  }
  if (contents) s += "e.textContent = " + js_string_literal(*contents) + ";";
  s += "document.head.appendChild(e);";
  return s;
}

void Document::create_head_element(std::string tag, std::vector<std::pair<std::string, std::string>> attributes,
                                   std::optional<std::string> contents) {
  (void)eval(head_element_script(tag, attributes, contents));
}

namespace {
class FailedEvaluator final : public EvaluatorBackend {
 public:
  explicit FailedEvaluator(std::string m) : message_(std::move(m)) {}
  EvalResult<void> send(const support::Json&) override { return std::unexpected(EvalError{message_}); }
  Task<EvalResult<support::Json>> recv() override { return fail(message_); }
  Task<EvalResult<support::Json>> join() override { return fail(message_); }

 private:
  static Task<EvalResult<support::Json>> fail(std::string m) { co_return std::unexpected(EvalError{std::move(m)}); }
  std::string message_;
};

std::shared_ptr<Document> document() {
  auto d = try_use_context<std::shared_ptr<Document>>();
  return d ? *d : nullptr;
}

void head_hook(const char* hook, std::string tag, HeadAttributes attributes, std::optional<std::string> contents) {
  detail::Scope* s = detail::current_scope();
  if (s == nullptr || !s->rendering) {
    log_error(detail::format("{} called outside a component render; nothing was added", hook));
    return;
  }
  auto ref = detail::next_hook(typeid(detail::EffectState), hook);
  if (!ref.created) return;
  auto e = detail::make_effect(*ref.scope);
  ref.slot() = e;
  auto doc = document();
  e->run = [doc, tag = std::move(tag), attributes = std::move(attributes),
            contents = std::move(contents)]() -> std::function<void()> {
    if (doc) {
      doc->create_head_element(tag, attributes, contents);
    } else {
      log_error("a head element was asked for with no document provided");
    }
    return {};
  };
  detail::queue_effect(*e);
}
}  // namespace

Evaluator failed_evaluator(std::string message) { return Evaluator(std::make_shared<FailedEvaluator>(std::move(message))); }

Evaluator eval(std::string script) {
  auto d = document();
  if (!d) return failed_evaluator("no document is provided to evaluate scripts in");
  return d->eval(std::move(script));
}

void set_title(std::string title) {
  if (auto d = document()) d->set_title(std::move(title));
}

void use_head_meta(HeadAttributes attributes) { head_hook("use_head_meta", "meta", std::move(attributes), std::nullopt); }
void use_head_link(HeadAttributes attributes) { head_hook("use_head_link", "link", std::move(attributes), std::nullopt); }
void use_head_style(std::string css, HeadAttributes attributes) {
  head_hook("use_head_style", "style", std::move(attributes), std::move(css));
}
void use_head_script(std::string js, HeadAttributes attributes) {
  head_hook("use_head_script", "script", std::move(attributes), std::move(js));
}

}  // namespace ui_runtime
