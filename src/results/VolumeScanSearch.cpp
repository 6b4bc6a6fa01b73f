// The search of the results page: a worker walks the parser's records below every
// top-level item and lists each file whose name matches the pattern.

#include <locale>
#include <optional>
#include <regex>

#include "common/Text.h"
#include "fs/EntryWalk.h"
#include "results/VolumeScanDlg.h"

namespace kelvara {

namespace {

const char* const kBadPattern = "such characters are not allowed for search.Try again with different pattern.";
const char* const kSearchDone = "Searching Finished";

std::wstring toWide(const std::string& utf8) {
    const std::u32string u = utf8ToUtf32(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string trim(std::string s) {
    s = trimRight(std::move(s));
    std::size_t k = 0;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) ++k;
    return s.substr(k);
}

// Unicode case folding needs a UTF-8 locale; without one only ASCII letters fold.
std::locale matchingLocale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        try {
            return std::locale(name);
        } catch (const std::exception&) {}
    }
    return std::locale::classic();
}

// The page's colours while a directory is searched: the window colour with each
// component of 10 or more reduced by 10, and grey text.
constexpr std::uint32_t kWindowColor = 0xFFFFFF;
constexpr std::uint32_t kGrayTextColor = 0x6D6D6D;

std::uint32_t dimmed(std::uint32_t rgb) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        std::uint32_t c = (rgb >> shift) & 0xFF;
        if (c >= 10) c -= 10;
        out |= c << shift;
    }
    return out;
}

}  // namespace

struct SearchMatcher {
    std::wregex expression;
    bool matches(const std::string& name) const { return std::regex_search(toWide(name), expression); }
};

void VolumeScanDlg::onSearch() {
    if (scanRunning()) {
        messageBox("Please wait for other process to complete", MessageIcon::Information, MessageButtons::Ok);
        return;
    }
    if (!parser_ || searchRunning() || saveRunning() || !isEnabled(IDC_SEARCH)) return;
    // No worker is at work: one that ran has posted its end and is returning.
    worker_.join();
    searchRunning_ = true;
    enable(IDC_SEARCH, false);
    workerStarted_ = true;
    // The worker never touches the tree or the list: it gets the top level as data, and
    // the list is emptied here.
    std::string rootText;
    std::vector<SearchTop> top;
    const TreeItem root = tree_.getRootItem();
    if (root != kNoItem && tree_.itemHasChildren(root)) {
        rootText = tree_.getItemText(root);
        for (TreeItem x = tree_.getChildItem(root); x != kNoItem; x = tree_.getNextSiblingItem(x))
            top.push_back({tree_.getItemText(x), tree_.getItemData(x), tree_.itemHasChildren(x)});
    }
    clearList(true);
    showsSearchResults_ = 1;
    if (!worker_.start([this, rootText, top = std::move(top)] { searchWorker(rootText, top); })) {
        searchRunning_ = false;
        enable(IDC_SEARCH, true);
    }
}

// On the worker, the parser locked: the row's texts are made here, the row is added on
// the UI thread.
void VolumeScanDlg::appendSearchRow(std::uint64_t& rows, const std::string& path, EntryRef entry) {
    SearchRow r{
        path, entry, parser_->formatTimes(entry), parser_->formatSize(entry), parser_->times(entry), parser_->size(entry)};
    const int row = static_cast<int>(rows);
    post([this, row, r = std::move(r)] { addSearchRow(row, r); });
    ++rows;
    setText(IDC_STATUS, strprintf("searched file %lld", static_cast<long long>(rows)));
}

void VolumeScanDlg::addSearchRow(int row, const SearchRow& r) {
    rowKeys_[r.entry] = RowKeys{r.utc, r.bytes};
    const int at = list_.insertItem(row, r.path);
    list_.setItemText(at, 1, r.times.created);
    list_.setItemText(at, 2, r.times.accessed);
    list_.setItemText(at, 3, r.times.modified);
    list_.setItemText(at, 4, r.size);
    list_.setItemText(at, 5, r.times.attributes);
    list_.setItemData(at, r.entry);
}

void VolumeScanDlg::dimTreeForWorker() {
    enable(IDC_TREE, false);
    setColors(IDC_TREE, dimmed(kWindowColor), kGrayTextColor);
    enable(IDC_SAVE, false);
}

void VolumeScanDlg::restoreTreeAfterWorker() {
    enable(IDC_TREE, true);
    setColors(IDC_TREE, ui::kNoColor, ui::kNoColor);
    enable(IDC_SAVE, true);
}

void VolumeScanDlg::searchWorker(std::string rootText, std::vector<SearchTop> top) {
    showWorkerControls(true);
    searchPattern_ = text(IDC_SEARCH_EDIT);
    std::uint64_t rows = 0;

    // Ends without "Searching Finished": the rows so far stay. The progress bar and the
    // worker's buttons go, as at every end of a worker.
    auto abandon = [this] {
        post([this] {
            messageBox(kBadPattern);
            showWorkerControls(false);
            searchRunning_ = false;
            enable(IDC_SEARCH, true);
        });
    };

    if (!searchPattern_.empty() && !top.empty()) {
        const std::string base = rootText + "\\";
        std::optional<SearchMatcher> matcher;
        try {
            SearchMatcher m;
            m.expression.imbue(matchingLocale());
            m.expression.assign(toWide(searchPattern_), std::regex::ECMAScript | std::regex::icase);
            matcher = std::move(m);
        } catch (const std::regex_error&) {
            abandon();
            return;
        }
        for (std::size_t k = 0; k < top.size() && !stopRequested(); ++k) {
            worker_.checkpoint();
            const std::string& text = top[k].text;
            const EntryRef data = top[k].data;
            if (top[k].hasChildren) {
                searchDirectory(*matcher, data, base + text, rows);
                continue;
            }
            std::unique_lock<std::mutex> lock(parserMutex_);
            if (!parser_->isEntry(data)) continue;
            const std::string name = parser_->name(data);
            bool hit = false;
            try {
                hit = matcher->matches(name);
            } catch (const std::regex_error&) {
                lock.unlock();
                abandon();
                return;
            }
            if (hit) appendSearchRow(rows, base + name, data);
        }
    }

    // A Stop that came before any directory was walked must not leave the parser stopped.
    stopRequested_ = 0;
    parser_->stopFlag = 0;
    post([this] {
        messageBox(kSearchDone);
        setText(IDC_STATUS, kSearchDone);
        showWorkerControls(false);
        searchRunning_ = false;
        enable(IDC_SEARCH, true);
    });
}

// One top-level directory: its records are walked (fs/EntryWalk.h), not its tree items,
// so folders that were never opened are searched in full and no tree items are made.
void VolumeScanDlg::searchDirectory(const SearchMatcher& matcher, EntryRef entry, const std::string& pathText,
                                    std::uint64_t& rows) {
    dimTreeForWorker();
    const std::string path = trim(pathText);
    {
        std::lock_guard<std::mutex> lock(parserMutex_);
        if (parser_->isEntry(entry) && parser_->isSaveableDirectory(entry)) {
            const std::uint64_t n = parser_->countFiles(entry);
            sink_.setRange(0, static_cast<std::int64_t>(n & 0xFFFFFFFFu));
            std::string text = path;
            std::vector<std::size_t> lengths{text.size()};  // lengths[d]: of the folder's path for depth d + 1
            std::uint64_t counter = 0;
            walkBelow(ParserEntryTree(*parser_), entry, {}, [&](const WalkedEntry& e) {
                sink_.setPos(static_cast<std::int64_t>(counter));
                if (parser_->stopRequested()) return WalkStep::Stop;
                text.resize(lengths[e.depth - 1]);
                const std::string name = parser_->name(e.ref);
                if (!e.directory) {
                    ++counter;
                    try {
                        if (matcher.matches(name)) appendSearchRow(rows, trimRight(text) + "\\" + name, e.ref);
                    } catch (const std::regex_error&) {
                        return WalkStep::SkipRest;  // the rest of this directory is skipped
                    }
                    return WalkStep::Continue;
                }
                if (parser_->isSelfLink(e.ref)) return WalkStep::SkipChildren;
                text = trimRight(std::move(text));
                if (!name.empty()) text += "\\" + name;
                lengths.resize(e.depth);
                lengths.push_back(text.size());
                return WalkStep::Continue;
            });
            sink_.setPos(static_cast<std::int64_t>(n));
        }
        parser_->stopFlag = 0;
    }
    restoreTreeAfterWorker();
}

}  // namespace kelvara
