// HTML pages to a tree, and to a tree written as XML, ours beside libxml2's HTML parser
// (htmlReadMemory / xmlDocDumpMemory) and gumbo (gumbo_parse and a walk that writes the same XML
// shape as ours) where they are linked. The input is the HTML documentation under
// /usr/share/doc (python3-doc brings most of it), page after page, repeated to 50 MB
// (VANTREL_BENCH_HTML_MB sets another size); each page is parsed on its own. Text-formatting
// tags are kept, as the peers keep them. Each benchmark reports MB/s and, from one extra run
// outside the timing, the peak heap growth in MB and as a multiple of the input size.
#include "bench/HeapCounter.h"
#include "foundation/text/StringBuffer.h"
#include "markup/html/HtmlParse.h"
#include "markup/xml/TreeNode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef VANTREL_BENCH_HAVE_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#endif
#ifdef VANTREL_BENCH_HAVE_GUMBO
#include <gumbo.h>
#endif

namespace {

namespace fs = std::filesystem;

size_t targetSize() {
    const char *mb = std::getenv("VANTREL_BENCH_HTML_MB");
    const long n = mb ? std::strtol(mb, nullptr, 10) : 0;
    return static_cast<size_t>(n > 0 ? n : 50) << 20;
}

// A page for machines without the documentation: headings, paragraphs with inline markup and
// entities, a list, a table and a script.
std::string syntheticPage() {
    std::string page = "<!DOCTYPE html>\n<html><head><title>Sample &amp; test</title>"
                       "<meta name=\"description\" content=\"A page\"></head><body>\n";
    for (int i = 0; i < 40; ++i) {
        page += "<h2 id=\"s" + std::to_string(i) + "\">Section " + std::to_string(i) + "</h2>\n";
        page += "<p>Some <b>bold</b> and <a href=\"page" + std::to_string(i) +
                ".html#x\">linked</a> text &copy; with &lt;code&gt; and more words here.</p>\n";
        page += "<ul><li>one<li>two<li><i>three</i></ul>\n<table><tr><td>a<td>b</table>\n";
    }
    return page + "<script>var a = 1 < 2;</script></body></html>\n";
}

// The documentation pages, then again from the first, up to the target size.
const std::vector<std::string> &pages() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 "/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path &p = it->path();
            if ((p.extension() == ".html" || p.extension() == ".htm") && it->is_regular_file(ec))
                files.push_back(p.string());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> corpus;
        for (const std::string &file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string page((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // A zero byte would end the page early for one parser and not for another.
            page.erase(std::remove(page.begin(), page.end(), '\0'), page.end());
            if (!page.empty())
                corpus.push_back(std::move(page));
        }
        if (corpus.empty())
            corpus.push_back(syntheticPage());
        std::vector<std::string> out;
        size_t total = 0;
        for (size_t i = 0; total < targetSize(); i = (i + 1) % corpus.size()) {
            out.push_back(corpus[i]);
            total += corpus[i].size();
        }
        return out;
    }();
    return all;
}

size_t totalSize() {
    size_t n = 0;
    for (const std::string &p : pages())
        n += p.size();
    return n;
}

// The peak of converting one page (pages are converted one at a time), as MB and as a multiple
// of the page's size.
template <class Op> void reportPeak(benchmark::State &state, size_t pageSize, Op op) {
    vantrel::bench::startHeapCount();
    op();
    const double peak = static_cast<double>(vantrel::bench::stopHeapCount());
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["peak_x_input"] = peak / static_cast<double>(pageSize);
}

// Runs `convert` over every page per iteration; `convert` returns the bytes it wrote.
template <class Convert> void runPages(benchmark::State &state, Convert convert) {
    const std::vector<std::string> &input = pages();
    for (auto _ : state) {
        for (const std::string &page : input)
            benchmark::DoNotOptimize(convert(page));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalSize()));
    const std::string &largest = *std::max_element(
        input.begin(), input.end(),
        [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
    reportPeak(state, largest.size(), [&] { convert(largest); });
}

const vantrel::HtmlParse &parser() {
    static const vantrel::HtmlParse parse = [] {
        vantrel::HtmlParse p;
        p.undropTextFormattingTags();
        return p;
    }();
    return parse;
}

void BM_BuildVantrel(benchmark::State &state) {
    runPages(state, [](const std::string &page) {
        std::unique_ptr<vantrel::TreeNode> root(
            parser().buildTree(page.data(), page.size(), 65001));
        return static_cast<size_t>(root->getNumChildren());
    });
}

void BM_WriteVantrel(benchmark::State &state) {
    runPages(state, [](const std::string &page) {
        std::unique_ptr<vantrel::TreeNode> root(
            parser().buildTree(page.data(), page.size(), 65001));
        vantrel::StringBuffer out;
        root->getXml(out, 0, nullptr);
        return static_cast<size_t>(out.getSize());
    });
}

#ifdef VANTREL_BENCH_HAVE_LIBXML2
htmlDocPtr parseLibxml2(const std::string &page) {
    return htmlReadMemory(page.data(), static_cast<int>(page.size()), "page.html", nullptr,
                          HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_RECOVER | XML_PARSE_HUGE);
}

void BM_BuildLibxml2(benchmark::State &state) {
    runPages(state, [](const std::string &page) {
        htmlDocPtr doc = parseLibxml2(page);
        xmlFreeDoc(doc);
        return static_cast<size_t>(doc != nullptr);
    });
}

void BM_WriteLibxml2(benchmark::State &state) {
    runPages(state, [](const std::string &page) {
        htmlDocPtr doc = parseLibxml2(page);
        xmlChar *mem = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &mem, &size);
        xmlFree(mem);
        xmlFreeDoc(doc);
        return static_cast<size_t>(size);
    });
}
#endif

#ifdef VANTREL_BENCH_HAVE_GUMBO
void appendEscaped(std::string &out, const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += text[i];
        }
    }
}

void appendEscaped(std::string &out, const char *text) {
    appendEscaped(out, text, std::strlen(text));
}

// The XML shape our converter writes: "root", elements named by their tags with their
// attributes, "text" and "comment" elements, each end tag followed by CR LF. Depth-first with an
// explicit stack.
void writeGumbo(const GumboOutput *output, std::string &out) {
    out += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n<root>";
    struct Item {
        const GumboNode *node;
        bool close;
    };
    std::vector<Item> stack{{output->document, false}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode *node = item.node;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            const GumboDocument &doc = node->v.document;
            if (doc.has_doctype) {
                out += "\r\n<doctype>";
                appendEscaped(out, doc.name);
                out += "</doctype>\r\n";
            }
            for (int i = static_cast<int>(doc.children.length) - 1; i >= 0; --i)
                stack.push_back({static_cast<const GumboNode *>(doc.children.data[i]), false});
            continue;
        }
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboElement &e = node->v.element;
            std::string tag;
            if (e.tag == GUMBO_TAG_UNKNOWN) {
                GumboStringPiece piece = e.original_tag;
                gumbo_tag_from_original_text(&piece);
                tag.assign(piece.data, piece.length);
            } else {
                tag = gumbo_normalized_tagname(e.tag);
            }
            if (item.close) {
                out += "</" + tag + ">\r\n";
                continue;
            }
            out += "\r\n<" + tag;
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[i]);
                out += ' ';
                out += a->name;
                out += "=\"";
                appendEscaped(out, a->value);
                out += '"';
            }
            out += '>';
            stack.push_back({node, true});
            for (int i = static_cast<int>(e.children.length) - 1; i >= 0; --i)
                stack.push_back({static_cast<const GumboNode *>(e.children.data[i]), false});
            continue;
        }
        const char *element = node->type == GUMBO_NODE_COMMENT ? "comment" : "text";
        if (node->type == GUMBO_NODE_WHITESPACE)
            continue;
        out += "\r\n<";
        out += element;
        out += '>';
        appendEscaped(out, node->v.text.text);
        out += "</";
        out += element;
        out += ">\r\n";
    }
    out += "</root>\r\n";
}

void BM_BuildGumbo(benchmark::State &state) {
    runPages(state, [](const std::string &page) {
        GumboOutput *output =
            gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
        const size_t n = output->root->v.element.children.length;
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        return n;
    });
}

void BM_WriteGumbo(benchmark::State &state) {
    runPages(state, [](const std::string &page) {
        GumboOutput *output =
            gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
        std::string out;
        writeGumbo(output, out);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        return out.size();
    });
}
#endif

void registerAll() {
    auto add = [](const char *name, void (*fn)(benchmark::State &)) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
    };
    add("HtmlBuild/vantrel", BM_BuildVantrel);
    add("HtmlBuildWrite/vantrel", BM_WriteVantrel);
#ifdef VANTREL_BENCH_HAVE_LIBXML2
    add("HtmlBuild/libxml2", BM_BuildLibxml2);
    add("HtmlBuildWrite/libxml2", BM_WriteLibxml2);
#endif
#ifdef VANTREL_BENCH_HAVE_GUMBO
    add("HtmlBuild/gumbo", BM_BuildGumbo);
    add("HtmlBuildWrite/gumbo", BM_WriteGumbo);
#endif
}

const bool g_registered = (registerAll(), true);

} // namespace
