/*
 * Collects diagnostics under one mutex, so steps on any thread can report while the page's thread
 * takes them; take hands over the whole list and leaves it empty.
 */
#include "common/Diagnostics.h"

#include <utility>

namespace kelvara {

void Diagnostics::report(Diagnostic d) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(d));
}

void Diagnostics::message(std::string text, Severity severity) {
    Diagnostic d;
    d.severity = severity;
    d.text = std::move(text);
    report(std::move(d));
}

std::vector<Diagnostic> Diagnostics::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping the list out keeps the lock short and leaves an empty list for the next reports.
    return std::exchange(items_, {});
}

bool Diagnostics::empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
}

std::vector<std::string> Diagnostics::texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Diagnostic& d : items_) out.push_back(d.text);
    return out;
}

}  // namespace kelvara
