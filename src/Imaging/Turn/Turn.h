#pragma once
// Turn: what a turn does to a picture, from the menu to the file, as the EXIF orientation
// (1-8) it applies: the picture shown turned is the picture shown upright in that orientation
// (6 a quarter turn right, 8 a quarter turn left, 3 a half turn, 2, 4, 5 and 7 with a mirror).
// A turn added to a picture stored in some orientation gives the orientation it is stored in
// afterwards (appliedTo); a turn that writes pixels writes them as the stored ones shown in
// the picture's new orientation, then says orientation 1.
//
// A value of four bytes: any thread.

#include <array>
#include <cstdint>

namespace vistel {

class Turn {
public:
    // No turn (orientation 1).
    constexpr Turn() = default;
    // A quarter turn clockwise, as Rotate Right makes it.
    static constexpr Turn quarterRight() { return Turn(6); }
    // A quarter turn anticlockwise, as Rotate Left makes it.
    static constexpr Turn quarterLeft() { return Turn(8); }
    // The turn that shows stored pixels as `orientation` says; an orientation outside 1-8, which
    // readers take as 1, is no turn.
    static constexpr Turn ofOrientation(std::uint32_t orientation)
    {
        return Turn(orientation >= 1 && orientation <= 8 ? orientation : 1);
    }

    constexpr std::uint32_t orientation() const { return orientation_; }
    constexpr bool isNone() const { return orientation_ == 1; }
    // Whether it mirrors the picture (2, 4, 5, 7).
    constexpr bool mirrors() const
    {
        const Matrix& m = kMatrices[orientation_];
        return m[0] * m[3] - m[1] * m[2] < 0;
    }
    // Whether width and height change places (5-8).
    constexpr bool swapsSides() const { return orientation_ >= 5; }
    // Quarter turns anticlockwise of a turn without a mirror (0-3): 1 for a quarter turn left,
    // 3 for one right.
    constexpr unsigned quarterTurnsAnticlockwise() const
    {
        return orientation_ == 8 ? 1 : orientation_ == 3 ? 2 : orientation_ == 6 ? 3 : 0;
    }

    // This turn, then `next`.
    constexpr Turn then(Turn next) const
    {
        const Matrix& a = kMatrices[next.orientation_];
        const Matrix& b = kMatrices[orientation_];
        return ofMatrix({a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                         a[2] * b[1] + a[3] * b[3]});
    }
    // The turn that undoes this one.
    constexpr Turn inverse() const
    {
        const Matrix& m = kMatrices[orientation_];
        return ofMatrix({m[0], m[2], m[1], m[3]});
    }
    // The orientation of a picture stored in `stored` after this turn; an orientation outside
    // 1-8 comes back as it is.
    constexpr std::uint32_t appliedTo(std::uint32_t stored) const
    {
        if (stored < 1 || stored > 8)
            return stored;
        return Turn(stored).then(*this).orientation();
    }

    friend constexpr bool operator==(Turn, Turn) = default;

private:
    constexpr explicit Turn(std::uint32_t orientation) : orientation_(orientation) {}

    // How each orientation moves a stored pixel's offset (x, y) (x to the right, y down) to the
    // shown one: {xx, xy, yx, yy}, shown = (xx x + xy y, yx x + yy y). Index 0 is unused.
    using Matrix = std::array<int, 4>;
    static constexpr std::array<Matrix, 9> kMatrices {{
        {1, 0, 0, 1},
        {1, 0, 0, 1},   // 1: as stored
        {-1, 0, 0, 1},  // 2: mirrored left to right
        {-1, 0, 0, -1}, // 3: a half turn
        {1, 0, 0, -1},  // 4: mirrored top to bottom
        {0, 1, 1, 0},   // 5: transposed
        {0, -1, 1, 0},  // 6: a quarter turn clockwise
        {0, -1, -1, 0}, // 7: transverse
        {0, 1, -1, 0},  // 8: a quarter turn anticlockwise
    }};

    static constexpr Turn ofMatrix(const Matrix& matrix)
    {
        for (std::uint32_t o = 1; o <= 8; ++o)
            if (kMatrices[o] == matrix)
                return Turn(o);
        return Turn();
    }

    std::uint32_t orientation_ = 1;
};

} // namespace vistel
