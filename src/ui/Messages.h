#pragma once
// The message-box service of the page layer and the front ends. The engine never calls
// it: it reports through Diagnostics, and whoever ran the step shows the texts here. The
// front end installs the service that shows them (the command line prints them to
// stderr, tests record them and answer from a queue).

#include <string>

namespace kelvara {

inline constexpr const char* kApplicationTitle = "Kelvara Data Recovery 1.0";

enum class MessageIcon { Information, Question, Warning, Error };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

class MessageService {
public:
    virtual ~MessageService() = default;
    virtual MessageAnswer show(const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons) = 0;
};

// Installs the process's message service (nullptr restores the default, which writes
// to stderr and answers Ok/Yes). Returns the previous one.
MessageService* setMessageService(MessageService* service);
MessageService& messageService();

// Shows text with the application title as caption.
MessageAnswer showMessage(const std::string& text, MessageIcon icon = MessageIcon::Information,
                          MessageButtons buttons = MessageButtons::Ok);

}  // namespace kelvara
