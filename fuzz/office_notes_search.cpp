// Search over a one-page workspace whose title, paragraph, text box and
// comment hold the input's text, for a query taken from the input too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <office/notes/search.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nm = office::notes::model;
  namespace srch = office::notes::search;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % (in.size() + 1);
  const std::string query(in.substr(0, cut));
  const std::string text(in.substr(cut));
  nm::Page page = nm::Page::blank("p", text, 1);
  page.body[0].runs[0].text = text;
  nm::PageObject box;
  box.kind = nm::ObjectKind::TextContainer;
  box.meta.name = text;
  box.text = text;
  page.objects.push_back(box);
  page.comments.push_back(nm::PageComment{"c", text, std::nullopt, 1});
  nm::NotesWorkspace ws;
  nm::Notebook nb;
  nb.id = "nb";
  nb.root.push_back(nm::NavNode{nm::Section{"s", "S", "#000", {std::move(page)}}});
  ws.notebooks.push_back(std::move(nb));
  ws.open_ids = {"nb"};
  ws.active = {"nb", "s", "p"};
  for (auto scope : {srch::SearchScope::AllOpenNotebooks, srch::SearchScope::ActiveNotebook, srch::SearchScope::ActiveSection})
    if (srch::search(ws, query, scope).size() > 1) std::abort();
  return 0;
}
