/*
 * Keeps the process's message service in an atomic pointer. While none is installed,
 * messageService() falls back to a static stderr printer, and showMessage() sends each text to
 * whichever service is current, with the application title as caption.
 */
#include "ui/Messages.h"

#include <atomic>
#include <cstdio>

namespace kelvara {
namespace {

class StderrMessageService final : public MessageService {
public:
    MessageAnswer show(const std::string& text, const std::string& caption, MessageIcon, MessageButtons buttons) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        // Prints and answers without asking: Yes for a YesNo box, Ok for every other button set,
        // OkCancel included.
        return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }
};

StderrMessageService& defaultService() {
    static StderrMessageService service;
    return service;
}

std::atomic<MessageService*> currentService{nullptr};

}  // namespace

MessageService* setMessageService(MessageService* service) { return currentService.exchange(service); }

MessageService& messageService() {
    MessageService* s = currentService.load();
    return s ? *s : defaultService();
}

MessageAnswer showMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) {
    return messageService().show(text, kApplicationTitle, icon, buttons);
}

}  // namespace kelvara
