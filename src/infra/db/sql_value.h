#pragma once

// Values that travel between the application and SQLite: bound parameters,
// column values and whole result rows.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace parlowen {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
//
// A QString always becomes TEXT, a null QString included (as ''): columns
// that may hold NULL take SqlValue::nullableText() so that the choice is
// visible where the value is made.
class SqlValue {
public:
    enum class Type { Null, Integer, Real, Text, Blob };

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    template <std::integral I>
    SqlValue(I value)
        : m_value(static_cast<qint64>(value))
    {}
    SqlValue(double value)
        : m_value(value)
    {}
    SqlValue(const QString& text)
        : m_value(text.isNull() ? QString(QLatin1String("")) : text)
    {}
    SqlValue(QString&& text)
        : m_value(text.isNull() ? QString(QLatin1String("")) : std::move(text))
    {}
    SqlValue(const char* utf8)
        : SqlValue(QString::fromUtf8(utf8))
    {}
    SqlValue(const QByteArray& blob)
        : m_value(blob)
    {}

    // NULL for a null QString, TEXT otherwise (an empty QString is '').
    static SqlValue nullableText(const QString& text) { return text.isNull() ? SqlValue() : SqlValue(text); }
    template <typename T>
    static SqlValue fromOptional(const std::optional<T>& value)
    {
        return value ? SqlValue(*value) : SqlValue();
    }

    Type type() const noexcept { return static_cast<Type>(m_value.index()); }
    bool isNull() const noexcept { return type() == Type::Null; }

    // NULL gives 0, 0.0, a null QString or an empty array; numbers give
    // their decimal text; text that is not a number gives 0.
    qint64 toInt64() const;
    double toDouble() const;
    QString toText() const;
    QByteArray toBlob() const;

    bool operator==(const SqlValue&) const = default;

private:
    friend class SqlConnection;
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_value;
};

using SqlArgs = QList<SqlValue>;

// Column names with their values, in the order they are written.
using SqlColumnValues = QList<std::pair<QString, SqlValue>>;

// One row of a result, with the result's column names.
class SqlRecord {
public:
    SqlRecord() = default;
    SqlRecord(std::shared_ptr<const QStringList> columns, QList<SqlValue> values)
        : m_columns(std::move(columns))
        , m_values(std::move(values))
    {}

    const QStringList& columns() const;
    qsizetype size() const { return m_values.size(); }
    const SqlValue& at(qsizetype index) const { return m_values.at(index); }
    bool contains(const QString& column) const { return columns().contains(column); }
    // NULL when there is no such column.
    SqlValue value(const QString& column) const;
    const QList<SqlValue>& values() const { return m_values; }

private:
    std::shared_ptr<const QStringList> m_columns;
    QList<SqlValue> m_values;
};

using SqlRecords = QList<SqlRecord>;

} // namespace parlowen
