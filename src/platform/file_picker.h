#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace kv {

struct PickedFile {
    QString name;       // last path component, as the picker gives it
    QByteArray content; // read whole into memory
};

// The platform's native file picker for one file of any type.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // nullopt when cancelled; may raise on failure.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile() = 0;
};

} // namespace kv
