// kelvara-cli scan: runs a file-system scan of one volume and lists every entry found,
// walking the whole tree from "ROOT" through the parser's child chains.

#include <cstdio>

#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "cli/ScanSession.h"
#include "cli/TreeWalk.h"
#include "common/Text.h"
#include "platform/Time.h"
#include "ui/Messages.h"

namespace kelvara::cli {
namespace {

// Text from disk goes into the --json rows as valid UTF-8: a bad sequence becomes U+FFFD
// the same way everywhere else in the program, not by the JSON library's own rule. Text
// that needs no escaping (nearly all of it) is copied as it is, as the library would
// write it; the rest goes through the library.
void appendJsonText(std::string& out, std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
            out += nlohmann::json(sanitizeUtf8(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

// ISO 8601 in UTC ("2024-03-05T10:20:30Z") in quotes, or null when the entry has no such
// time.
void appendIsoTime(std::string& out, const std::optional<platform::UtcTime>& t) {
    if (!t) {
        out += "null";
        return;
    }
    const DateTimeFields f = platform::toUtcFields(t->seconds);
    if (f.year < 0 || f.year > 9999) {
        out += strprintf("\"%d-%02d-%02dT%02d:%02d:%02dZ\"", f.year, f.month, f.day, f.hour, f.minute, f.second);
        return;
    }
    // Written digit by digit: a listing can hold millions of entries, three times each.
    char buf[22];
    char* p = buf;
    auto digits = [&p](int v, int n) {
        for (int k = n - 1; k >= 0; --k) {
            p[k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        p += n;
    };
    *p++ = '"';
    digits(f.year, 4), *p++ = '-', digits(f.month, 2), *p++ = '-', digits(f.day, 2), *p++ = 'T';
    digits(f.hour, 2), *p++ = ':', digits(f.minute, 2), *p++ = ':', digits(f.second, 2), *p++ = 'Z';
    *p++ = '"';
    out.append(buf, static_cast<std::size_t>(p - buf));
}

// One --json row, keys in their documented order.
void appendJsonRow(std::string& out, VolumeParser& parser, EntryRef ref, const std::string& path, bool dir, std::uint64_t size) {
    const EntryTimesUtc utc = parser.times(ref);
    out += "{\"path\":";
    appendJsonText(out, path);
    out += ",\"name\":";
    appendJsonText(out, parser.name(ref));
    out += dir ? ",\"directory\":true" : ",\"directory\":false";
    out += parser.isDeleted(ref) ? ",\"deleted\":true" : ",\"deleted\":false";
    out += ",\"marks\":";
    appendJsonText(out, parser.marks(ref));
    out += ",\"size\":";
    out += std::to_string(size);
    out += ",\"created\":";
    appendIsoTime(out, utc.created);
    out += ",\"modified\":";
    appendIsoTime(out, utc.modified);
    out += ",\"accessed\":";
    appendIsoTime(out, utc.accessed);
    out += ",\"attributes\":";
    appendJsonText(out, parser.formatAttributes(ref));
    out += '}';
}

// Runs the scan the arguments ask for. Shared with `cat`.
// A parser that ends its scans itself (HFS+) may stop part way and still have listed
// what it found: that sets partial and counts as run.
int runParserScan(VolumeParser& parser, const ScanArgs& args, int mode, bool& partial) {
    partial = false;
    if (mode == 2) {
        // The finders first, then the choice the command line names, then the scan.
        const AdvancedCandidates found = parser.findAdvanced(args.advanced.maxFileSystems);
        showDiagnostics(parser.diagnostics);
        const std::vector<std::string>& candidates = found.entries;
        for (const auto& c : candidates) std::fprintf(stderr, "%s\n", c.c_str());
        if (candidates.empty()) {
            std::fprintf(stderr, "kelvara-cli: the advanced finders found nothing on this volume\n");
            return kExitFailed;
        }
        if (args.advanced.entry < 0 || static_cast<std::size_t>(args.advanced.entry) >= candidates.size())
            throw UsageError(strprintf("there is no candidate %d (%zu found)", args.advanced.entry, candidates.size()));
        parser.applyAdvanced(args.advanced);
    }
    const std::optional<ScanMode> scanMode = scanModeFromNumber(mode);
    const bool ran = scanMode && parser.runScan(*scanMode);
    showDiagnostics(parser.diagnostics);
    if (!ran) {
        if (parser.hasOwnEndOfScan()) {
            // The parser has said "Work Aborted...." in its status line.
            std::fprintf(stderr, "kelvara-cli: the %s scan did not complete; what it found is listed\n", args.mode.c_str());
            partial = true;
            return kExitOk;
        }
        std::fprintf(stderr, "kelvara-cli: the %s parser has no %s scan\n", parser.kindName().c_str(), args.mode.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

CommandRun setupScan(CLI::App& app) {
    auto* cmd = app.add_subcommand("scan", "Scan one volume's file system and list every entry found");
    auto args = std::make_shared<ScanArgs>();
    addScanArgs(*cmd, *args);
    return [args]() {
        StderrProgress progress;
        OpenedVolume volume = openVolume(*args, progress);
        auto parser = createWiredParser(volume, progress);
        bool partial = false;
        if (const int rc = runParserScan(*parser, *args, volume.mode, partial); rc != kExitOk) return rc;

        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        bool first = true;
        // The --json rows are streamed, one object a line, so that a listing of millions
        // of entries is never held whole.
        std::string text;
        if (args->json) std::fputs("[", stdout);
        const std::size_t notEntered = walkEntries(*parser, [&](EntryRef ref, const std::string& path) {
            const bool dir = parser->isDirectory(ref);
            const std::uint64_t size = dir ? 0 : parser->size(ref);
            if (args->json) {
                text = first ? "\n" : ",\n";
                appendJsonRow(text, *parser, ref, path, dir, size);
                std::fwrite(text.data(), 1, text.size(), stdout);
            } else {
                // One tab-separated line; each text ends at a NUL, as C strings do.
                const EntryTimeTexts t = parser->formatTimes(ref);
                const std::string marks = parser->marks(ref);
                const auto cell = [&text](const std::string& s, char after) {
                    text.append(s.c_str());
                    text += after;
                };
                text.clear();
                cell(path, '\t');
                text += dir ? "directory\t" : "file\t";
                text += parser->isDeleted(ref) ? "deleted\t" : "live\t";
                text += std::to_string(size);
                text += '\t';
                cell(t.created, '\t');
                cell(t.accessed, '\t');
                cell(t.modified, '\t');
                cell(t.attributes, '\t');
                cell(marks.empty() ? std::string("-") : marks, '\n');
                std::fwrite(text.data(), 1, text.size(), stdout);
            }
            first = false;
            return true;
        });
        if (args->json) std::fputs(first ? "]\n" : "\n]\n", stdout);
        std::fflush(stdout);
        if (notEntered > 0)
            std::fprintf(stderr, "kelvara-cli: %zu folders lie more than %zu levels deep; what they hold is not listed\n",
                         notEntered, kMaxListedDepth);
        return partial ? kExitFailed : kExitOk;
    };
}

const CommandRegistration reg("scan", setupScan);

}  // namespace

int runScanForCommand(VolumeParser& parser, const ScanArgs& args, int mode) {
    bool partial = false;  // cat only needs its one file to have been found
    return runParserScan(parser, args, mode, partial);
}

}  // namespace kelvara::cli
