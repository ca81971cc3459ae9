#pragma once
// A record file of a known layout opened by its full path, for the tools and
// benchmarks (the converter itself uses TKokm and TAdrm, which find their
// file through the registry). Keys are built as TKokm and TAdrm build them.

#include "Btrieve.h"
#include "layouts.h"

#include <string>

namespace mirvel {

class LayoutFile : public TBtrieve
{
public:
    explicit LayoutFile(const RecordLayout &layout);
    ~LayoutFile() override; // closes the file when it is open

    // A new, empty file of the layout (status 59 when one exists already).
    static int32_t create(const std::string &cp932Path, const RecordLayout &layout);

    // Opens `cp932Path` (up to 255 bytes); mode 0 normal, -2 read-only.
    int32_t openPath(const std::string &cp932Path, int mode = 0);
    // The record length the open file holds (Stat), or -1 with Status set.
    int recordLength();

    void PrepareKey(int keyNumber) override;
    const RecordLayout &layout() const { return m_layout; }

private:
    const RecordLayout &m_layout;
    bool m_open = false;
};

} // namespace mirvel
