// libFuzzer target: arbitrary bytes as the HTML of a page with an http base, through every pass
// of the web-archive engine (tags, frames, images, backgrounds, style blocks and imports, event
// attributes, comments), in the MHT and the e-mail form. The fetcher serves nothing, so every
// resource fails and its reference turns back into a URL. The first byte picks the settings;
// a build that succeeds gives MIME text, which is parsed again.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"
#include "web/mht/Mhtml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    vantrel::Mhtml engine;
    engine.setFetcher([](const std::string &, vantrel::DataBuffer &) { return false; });
    engine.setMhtForm((flags & 1) == 0);
    engine.setEmbedImages((flags & 2) == 0);
    engine.setUseCids((flags & 4) == 0);
    engine.setNoScripts((flags & 8) != 0);
    engine.setPreferMhtScripts((flags & 16) == 0);
    engine.setUnsentHeader((flags & 32) != 0);
    if (flags & 64)
        engine.addImageExclusion("/ads/");
    if (flags & 128)
        engine.addExternalStyleSheet("http://h/extra.css");

    vantrel::StringBuffer html;
    html.appendN(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    vantrel::StringBuffer mime;
    vantrel::LogNull log;
    if (!engine.mimeFromHtml("http://h/d", html, mime, &log))
        return 0;
    if (mime.getSize() == 0)
        std::abort();
    vantrel::MimeMessage2 message;
    message.loadMimeSb(mime, nullptr);
    return 0;
}
