#pragma once

// JSON literals in tests: parsing a text the test itself wrote, and the
// one-member-changed copies that tables of bad records are made of.

#include "core/utils/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace parlowen::test {

// The JSON of a literal; one that is not JSON is a mistake in the test, which
// stops there.
inline Json parseJson(const QByteArray& text)
{
    const std::optional<Json> value = json::parse(text);
    if (!value)
        qFatal("not JSON: %s", text.constData());
    return *value;
}

// `object` with the member at `path` replaced by the JSON text `value`, or
// removed when `value` is empty. The path's parts are separated by "."; a
// number addresses an item of a list ("subs.1.i").
inline Json withMember(Json object, const QString& path, const QByteArray& value)
{
    QStringList parts = path.split(u'.');
    const std::string last = parts.takeLast().toStdString();
    Json* target = &object;
    for (const QString& part : parts) {
        bool isIndex = false;
        const int index = part.toInt(&isIndex);
        target = isIndex ? &(*target)[std::size_t(index)] : &(*target)[part.toStdString()];
    }
    if (value.isEmpty())
        target->erase(last);
    else
        (*target)[last] = parseJson(value);
    return object;
}

} // namespace parlowen::test
