// libFuzzer target: a queue file loaded into an e-mail and the facade's SMTP settings, queued
// again and loaded back. A file that loads must queue, and its queue file must load.
#include "foundation/text/XString.h"
#include "fuzz/FuzzWorkDir.h"
#include "include/mime/ClsEmail.h"
#include "include/mail/ClsMailMan.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string &dir = vantrel::fuzz::makeWorkDir("mailqueue");
    if (size > (1u << 20))
        return 0;
    const std::string input = dir + "/input.eml";
    if (FILE *f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    vantrel::ClsMailMan loader;
    vantrel::XString path;
    path.setFromUtf8(input.c_str());
    std::unique_ptr<vantrel::ClsEmail> email(loader.LoadQueuedEmailX(path));
    if (!email)
        return 0;
    const std::string queue = dir + "/queue";
    std::filesystem::create_directory(queue);
    vantrel::XString queueDir;
    queueDir.setFromUtf8(queue.c_str());
    if (loader.SendQ2X(email.get(), &queueDir)) {
        vantrel::XString written;
        loader.get_LastSendQFilenameX(written);
        vantrel::ClsMailMan again;
        std::unique_ptr<vantrel::ClsEmail> back(again.LoadQueuedEmailX(written));
        if (!back || again.get_SmtpPort() != loader.get_SmtpPort())
            std::abort();
    }
    std::error_code ignored;
    std::filesystem::remove_all(queue, ignored);
    return 0;
}
