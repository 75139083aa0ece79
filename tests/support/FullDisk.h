#pragma once

// A small disk of its own (a 64 KiB tmpfs mounted on a temporary folder) that a test fills,
// so that writes fail with "No space left on device" as on a shop's full disk. Mounting
// needs root, as the tests have in CI; elsewhere `Mounted()` is false and says why.

#include <QString>
#include <QTemporaryDir>

namespace dishmere::testing {

class FullDisk {
  public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Mounted() const { return mounted_; }
    QString WhyNot() const { return whyNot_; }
    QString Path() const { return folder_.path(); }

    // Takes all the space left but `freeBytes` (rounded down to whole pages); true when the
    // disk then has exactly that much left.
    bool Fill(long long freeBytes = 0);
    // Gives back the space that Fill took.
    void Empty();
    // The space the file system says is left.
    long long FreeBytes() const;

  private:
    QTemporaryDir folder_;
    bool mounted_ = false;
    QString whyNot_;
};

}  // namespace dishmere::testing
