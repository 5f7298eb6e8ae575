#include "fakeplatform.h"

namespace holvar::test {

MsgResult FakePlatform::messageBox(const MessageRequest &request)
{
    messages.append(request);
    messageOwners.append(dialogParent());
    if (onMessage)
        onMessage(request);
    if (!messageAnswers.isEmpty())
        return messageAnswers.dequeue();
    switch (request.buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel: return MsgResult::Yes;
    default: return MsgResult::Ok;
    }
}

QString FakePlatform::chooseFile(const FileRequest &request)
{
    fileRequests.append(request);
    fileOwners.append(dialogParent());
    return fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
}

std::optional<QColor> FakePlatform::chooseColor(const QColor &)
{
    return colorAnswers.isEmpty() ? std::nullopt : colorAnswers.dequeue();
}

std::optional<QFont> FakePlatform::chooseFont(const QFont &)
{
    return fontAnswers.isEmpty() ? std::nullopt : fontAnswers.dequeue();
}

bool FakePlatform::startProgram(const QString &program, const QStringList &arguments,
                                const QString &workingDirectory)
{
    started.append({program, arguments, workingDirectory});
    return startSucceeds;
}

QStringList FakePlatform::messageTexts() const
{
    QStringList out;
    for (const auto &m : messages)
        out << m.text;
    return out;
}

} // namespace holvar::test
