#pragma once
// Shared by the raw recovery tests: recorded message boxes, signatures built from the
// form's texts, and the manifest of the carving fixture.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "raw/SignatureRecord.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"

namespace kelvara::test {

class RecordedMessages final : public MessageService {
public:
    RecordedMessages() : previous_(setMessageService(this)) {}
    ~RecordedMessages() override { setMessageService(previous_); }
    MessageAnswer show(const std::string& text, const std::string&, MessageIcon, MessageButtons) override {
        texts.push_back(text);
        return MessageAnswer::Ok;
    }
    std::vector<std::string> texts;

private:
    MessageService* previous_;
};

inline SignatureRecord recordFrom(const SignatureFields& f) {
    SignatureRecord r;
    Diagnostics quiet;
    if (!buildSignatureRecord(f, r, quiet)) throw std::runtime_error("bad test signature");
    if (r.sizeOffset <= 0) r.sizeOffset = -1;
    return r;
}

// One file of a carving fixture: where it lies on the image and what it holds.
struct CarveManifestRow {
    std::int64_t offset = 0;
    std::string ext;
    std::int64_t size = 0;
    std::string sha256;
    std::string source;
};

inline std::vector<CarveManifestRow> carveManifest(const std::string& name) {
    std::ifstream in(fixtureFile(name + ".manifest"));
    std::vector<CarveManifestRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        CarveManifestRow r;
        s >> r.offset >> r.ext >> r.size >> r.sha256 >> r.source;
        rows.push_back(r);
    }
    return rows;
}

// The default list's category of a fixture file's extension.
inline std::string defaultCategoryOf(const std::string& ext) {
    for (const char* e : {"pdf", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "sh", "txt", "xml", "html"})
        if (ext == e) return "Documents";
    for (const char* e : {"wav", "mp3", "ogg"})
        if (ext == e) return "Audio";
    for (const char* e : {"avi", "mp4", "mov", "3gp", "mpg"})
        if (ext == e) return "Video";
    return ext == "zip" || ext == "jar" ? "Archives" : "Images";
}

}  // namespace kelvara::test
