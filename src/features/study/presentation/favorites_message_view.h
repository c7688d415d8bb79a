#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace parlowen {

// What the favorites page shows instead of its list: the sign-in text, the
// empty list, or a failed listing with its retry.
class FavoritesMessageView : public QWidget {
    Q_OBJECT
public:
    explicit FavoritesMessageView(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setRetryVisible(bool visible);

Q_SIGNALS:
    void retryRequested();

private:
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
};

} // namespace parlowen
