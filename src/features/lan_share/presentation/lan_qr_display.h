#pragma once

// The offered session as the receiver's user sees it: the QR code of the
// payload with the application's mark over it, the session code as a chip
// that copies it, and the time left.

#include "core/utils/iso_date_time.h"

#include <QLabel>
#include <QString>
#include <QWidget>

class QPushButton;
class QTimer;

namespace parlowen {

class QrCodeView;

// "剩余 m:ss 后过期", once a second while shown; "会话已过期" once past the
// expiry. It only informs: the sender decides when the session ends.
class ExpiryCountdown : public QLabel {
    Q_OBJECT
public:
    explicit ExpiryCountdown(IsoDateTime expiry, QWidget* parent = nullptr);

    void setExpiry(IsoDateTime expiry);
    bool isTicking() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    IsoDateTime m_expiry;
    QTimer* m_ticker = nullptr;
};

class LanQrDisplay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQrSide = 240;
    static constexpr int kQrMargin = 20;
    static constexpr int kMarkSide = 44;
    static constexpr int kMarkBorder = 3;

    LanQrDisplay(QString payload, QString code, IsoDateTime expiry, QWidget* parent = nullptr);

    QString payload() const { return m_payload; }
    QString code() const { return m_code; }
    // The white card with the code on it.
    QWidget* qrCard() const { return m_card; }
    QrCodeView* qrCode() const { return m_qr; }
    QPushButton* codeChip() const { return m_chip; }
    QLabel* codeLabel() const { return m_codeLabel; }
    ExpiryCountdown* countdown() const { return m_countdown; }

    // Copies the code (digits only) and says so.
    void copyCode();

private:
    QString m_payload;
    QString m_code;
    QWidget* m_card = nullptr;
    QrCodeView* m_qr = nullptr;
    QPushButton* m_chip = nullptr;
    QLabel* m_codeLabel = nullptr;
    ExpiryCountdown* m_countdown = nullptr;
};

} // namespace parlowen
