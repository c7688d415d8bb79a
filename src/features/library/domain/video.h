#pragma once

#include <QMetaType>
#include <QString>

namespace parlowen {

// One library entry. The library repository owns the full column set; the
// navigator only needs to recognise a `Video` among route arguments.
struct Video {
    QString id;
    QString filePath;
    QString contentUri;
    QString title;

    bool operator==(const Video&) const = default;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::Video)
