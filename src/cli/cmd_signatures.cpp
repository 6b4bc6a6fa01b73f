// kelvara-cli signatures: append a signature to a list file (the signature setting
// page's Save) and show the signatures a list holds.

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "common/Text.h"
#include "raw/myJpg.h"
#include "raw/SignatureRecord.h"
#include "ui/Messages.h"

namespace kelvara::cli {
namespace {

// Writes the first length bytes of a pattern as comma-separated hex. Bytes FF D8 with length 2
// give "0xFF,0xD8". A length of 0 gives an empty string, and a length over 10 stops at the array's
// end.
std::string patternText(const std::array<std::uint8_t, 10>& bytes, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length && i < bytes.size(); ++i) {
        if (i) out += ',';
        out += strprintf("0x%02X", bytes[i]);
    }
    return out;
}

// The list file to append to, and the fields the add options fill in place.
struct AddArgs {
    std::string file;
    SignatureFields fields;
};

// Builds the two sub-subcommands, add and list. Their values are held by shared_ptr, so the
// returned closure copies pointers that parsing fills in later.
CommandRun setupSignatures(CLI::App& app) {
    auto* cmd = app.add_subcommand("signatures", "Write and read signature lists for carve");
    // Exactly one of add or list must be given; without one, parsing fails with a usage error.
    cmd->require_subcommand(1);
    auto add = std::make_shared<AddArgs>();
    auto* addCmd = cmd->add_subcommand("add", "Append one signature to a list file (created when missing)");
    addCmd->add_option("FILE", add->file, "The signature list")->required();
    auto& f = add->fields;
    // Each option writes straight into a SignatureFields member. An option left out keeps that
    // member's default.
    addCmd->add_option("--ext", f.extension, "File extension without the dot (4 characters are kept)");
    addCmd->add_option("--start", f.startSignature, "Start signature: comma-separated hex bytes, 0x2A matches any byte");
    addCmd->add_option("--end", f.endSignature, "End signature (optional)");
    addCmd->add_option("--size-offset", f.sizeOffset, "Offset of a little-endian length field in the file's header");
    addCmd->add_option("--size-bytes", f.sizeByteCount, "Width of that length field in bytes");
    addCmd->add_flag("--size-includes-header", f.sizeIncludesHeader, "The length field counts the header too");
    addCmd->add_option("--header-size", f.headerSize, "Header size added to the length otherwise");
    addCmd->add_option("--skip", f.skipSize, "How far to jump after a find, in bytes");
    addCmd->add_option("--approx-size", f.approxFileSize, "Approximate (maximum) file size in bytes");
    addCmd->add_option("--bytes-after-end", f.endExtraBytes, "Bytes a file keeps after its end signature");
    addCmd->add_option("--category", f.category, "Category the finds are listed under");

    // list has its own file and flag, separate from add's.
    auto listFile = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    auto* listCmd = cmd->add_subcommand("list", "Show the signatures of a list file");
    listCmd->add_option("FILE", *listFile, "The signature list")->required();
    listCmd->add_flag("--json", *json, "Print JSON");

    // The closure captures the shared values and the raw addCmd pointer, which app owns and keeps
    // alive while it runs.
    return [=]() {
        // Exactly one sub-subcommand is parsed, so when add is not parsed, list is.
        if (addCmd->parsed()) {
            // This in-and-out open fails on a missing file. An append-mode ofstream then creates
            // the file without truncating an existing one, and the open is retried. The inner
            // block closes that ofstream before the reopen.
            std::fstream target(add->file, std::ios::in | std::ios::out | std::ios::binary);
            if (!target.is_open()) {
                { std::ofstream create(add->file, std::ios::binary | std::ios::app); }
                target.open(add->file, std::ios::in | std::ios::out | std::ios::binary);
            }
            // Still closed after the retry means the file could not be created.
            if (!target.is_open()) {
                showMessage("file can not be created");
                return kExitFailed;
            }
            Diagnostics diagnostics;
            // Whatever writeSignatureRecord reports lands in diagnostics, which are printed
            // whether or not the record was written.
            const bool written = writeSignatureRecord(&target, add->fields, diagnostics);
            showDiagnostics(diagnostics);
            return written ? kExitOk : kExitFailed;
        }
        // The list file is loaded into a myJpg, whose signatures() and diagnostics are read back
        // below.
        myJpg engine;
        const bool loaded = loadSignatureFile(*listFile, engine, false, engine.diagnostics);
        showDiagnostics(engine.diagnostics);
        // The diagnostics are printed before this failure exit, so a load error is still shown.
        if (!loaded) return kExitFailed;
        nlohmann::json out = nlohmann::json::array();
        for (const auto& s : engine.signatures()) {
            const SignatureRecord& r = s.record;
            // The object is built for both outputs; the text line reuses its "start" and "end"
            // strings.
            nlohmann::json o = {{"id", s.signatureId},
                                {"extension", s.extension},
                                {"start", patternText(r.startSignature, r.startSignatureLength)},
                                {"end", patternText(r.endSignature, r.endSignatureLength)},
                                {"sizeOffset", r.sizeOffset},
                                {"sizeByteCount", r.sizeByteCount},
                                {"sizeIncludesHeader", r.sizeIncludesHeader == 1},
                                {"headerSize", r.headerSize},
                                {"skipSize", r.skipSize},
                                {"approxFileSize", r.approxFileSize},
                                {"bytesAfterEnd", r.endExtraBytes},
                                {"category", s.category}};
            if (*json) {
                out.push_back(std::move(o));
            } else {
                // One tab-separated line per signature. An end length of 0 prints "-", and " incl"
                // follows the offset and width only when the flag is 1. The 64-bit fields are cast
                // to long long to match %lld.
                std::printf("%d\t%s\tstart %s\tend %s\tsize@%d/%d%s\theader %d\tskip %lld\tapprox %lld\tafter %u\t%s\n",
                            s.signatureId, s.extension.c_str(), o["start"].get<std::string>().c_str(),
                            r.endSignatureLength ? o["end"].get<std::string>().c_str() : "-", r.sizeOffset, r.sizeByteCount,
                            r.sizeIncludesHeader == 1 ? " incl" : "", r.headerSize, static_cast<long long>(r.skipSize),
                            static_cast<long long>(r.approxFileSize), r.endExtraBytes, s.category.c_str());
            }
        }
        // The array is printed once, after the loop; a list with no signatures prints "[]".
        if (*json) std::printf("%s\n", out.dump(2).c_str());
        return kExitOk;
    };
}

const CommandRegistration reg("signatures", setupSignatures);

}  // namespace
}  // namespace kelvara::cli
