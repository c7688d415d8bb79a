#pragma once

#include <QTest>

namespace parlowen::test {

// The two rows of a test that must hold in both looks: a "dark" column,
// light first.
inline void addThemeRows()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

} // namespace parlowen::test
