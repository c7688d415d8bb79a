/*
 * Converts a SqlValue to each of four forms and looks up a record's value by column name. Each
 * conversion visits the variant with one lambda per alternative, joined by Overloaded, so every
 * held type has its own rule. A record shares its column list through a shared pointer, and a
 * record without one reads as having no columns.
 */
#include "infra/db/sql_value.h"

namespace parlowen {

namespace {
// Joins several lambdas into one visitor. The deduction guide below lets Overloaded{...} be
// written without template arguments.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

qint64 SqlValue::toInt64() const
{
    return std::visit(Overloaded{
                          [](std::monostate) -> qint64 { return 0; },
                          [](qint64 v) { return v; },
                          [](double v) { return static_cast<qint64>(v); },
                          [](const QString& v) { return v.toLongLong(); },
                          [](const QByteArray& v) { return v.toLongLong(); },
                      },
                      m_value);
}

double SqlValue::toDouble() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return 0.0; },
                          [](qint64 v) { return static_cast<double>(v); },
                          [](double v) { return v; },
                          [](const QString& v) { return v.toDouble(); },
                          [](const QByteArray& v) { return v.toDouble(); },
                      },
                      m_value);
}

QString SqlValue::toText() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return QString(); },
                          [](qint64 v) { return QString::number(v); },
                          [](double v) { return QString::number(v, 'g', 15); },
                          [](const QString& v) { return v; },
                          [](const QByteArray& v) { return QString::fromUtf8(v); },
                      },
                      m_value);
}

QByteArray SqlValue::toBlob() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return QByteArray(); },
                          [](qint64 v) { return QByteArray::number(v); },
                          [](double v) { return QByteArray::number(v, 'g', 15); },
                          [](const QString& v) { return v.toUtf8(); },
                          [](const QByteArray& v) { return v; },
                      },
                      m_value);
}

const QStringList& SqlRecord::columns() const
{
    // A static empty list lets columns() return a reference even for a default-constructed record.
    static const QStringList none;
    return m_columns ? *m_columns : none;
}

SqlValue SqlRecord::value(const QString& column) const
{
    const qsizetype index = columns().indexOf(column);
    // The size check also covers a record with fewer values than columns, which gives NULL instead
    // of an out-of-range at().
    return index < 0 || index >= m_values.size() ? SqlValue() : m_values.at(index);
}

} // namespace parlowen
