#pragma once

#include <QDialog>

class QLabel;

// Dialog 110: "Schreiben erfolgreich beendet" in large letters, without
// caption or buttons. It closes itself with OK after its duration (one
// second), or earlier on Enter or Esc.
class CSchreibErfolgDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDurationMs = 1000;

    explicit CSchreibErfolgDlg(QWidget *parent = nullptr, int durationMs = kDurationMs);

    QLabel *Text() const { return m_text; }
    // The running close timer, 0 when none runs.
    int TimerId() const { return m_timerId; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int m_durationMs;
    int m_timerId = 0;
    QLabel *m_text = nullptr;
};
