// The arctangent in degrees, from + - * / only, in a fixed order (the same bits on every
// host: no library atan). Used by LINEARREG_ANGLE. Written for a short dependent chain: one
// division, a table read and a polynomial of depth three.
//
// For t = |x|, the range is cut into pieces by the bits of t: piece 0 is t < 2**-5, then
// eight pieces per binade, [2**e * (1 + i/8), 2**e * (1 + (i+1)/8)) for e = -5 .. 4, then
// piece 81 for t >= 2**5 (infinity included). The piece's number is read from the exponent
// and the first three bits of the significand of t, held to 0 .. 81: no comparisons to
// chain. Each piece holds (a, b) and its base angle A (degrees, as hi + lo):
//
//   u = (a * min(t, 32) - b) / (b * t + a)
//   piece 0:   (1, 0), A = 0:      u = t
//   middle:    (1, c), A = atan(c): u = (t - c) / (1 + t * c), c the piece's midpoint (a
//              short number: t - c is exact)
//   piece 81:  (0, 1), A = 90:     u = -1 / t
//
// so that atan(t) = A + atan(u), |u| <= 2**-5 everywhere. Then, K = 180/pi = K_hi + K_lo,
// z = u * u and the series' terms in degrees (s_k = K * (-1)**(k+1) / (2k + 3), k = 0..4,
// the next one below 2**-63 of the sum), evaluated as three parallel parts:
//
//   poly = ((u * (K_lo + s_0 z)) + (u * z^2) * (s_1 + s_2 z)) + (u * z^4) * (s_3 + s_4 z)
//   p = K_hi * u;  (s, es) = A_hi + p exactly (|A_hi| >= |p| or A_hi = 0: Fast2Sum)
//   result = s + ((es + (A_lo + w * e)) + poly)
//
// where e is the rounding error of K_hi * t (Dekker's product, off the chain: it depends on
// t only) and w is 1 in piece 0 (where u = t and p = K_hi * t: the result is then K * t to
// twice a double's precision before the polynomial's small part), 0 elsewhere (where |p| is
// at most about a sixteenth of the result and its rounding negligible). The sign of x is put
// back by its bit.
//
// The error is below 0.6 units in the last place over the whole range (tests/test_statistics.py
// measures it against 50-digit arithmetic). NaN gives NaN, +-inf gives +-90, 0 gives 0.
// The constants are made by tests/make_arctangent_table.py.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quernel::ta {

namespace arctangent {

// One piece of the range: u = (a * t - b) / (b * t + a); the angle of its base in degrees as
// hi + lo; w = 1 where u = t (the exact error of K_hi * t is added), else 0.
struct Piece {
  double a, b, hi, lo, w;
};

// The piece of t >= 0: 8 * (biased exponent) + the first three bits of the significand,
// counted from 2**-5.
inline constexpr int kFirstPiece = 8 * (1023 - 5) - 1;
inline constexpr double kFar = 32.0;  // 2**5: piece 81 and beyond
inline constexpr int kLastPiece = 81;

inline constexpr double kDegreesHi = 57.29577951308232;
inline constexpr double kDegreesLo = -1.9878495670576283e-15;
inline constexpr double kDegreesHead = 57.29577922821045;
inline constexpr double kDegreesTail = 2.848718736458977e-07;
inline constexpr double kSeries[5] = {-19.09859317102744, 11.459155902616464, -8.18511135901176,
                                      6.366197723675813, -5.208707228462029};
inline constexpr Piece kPiece[82] = {
    {1.0, 0.0, 0.0, 0.0, 1.0},
    {1.0, 0.033203125, 1.9017002928923252, -4.062662527090873e-17, 0.0},
    {1.0, 0.037109375, 2.1252353679403253, -1.7702493639886835e-16, 0.0},
    {1.0, 0.041015625, 2.348705735517975, -1.5016522064350459e-16, 0.0},
    {1.0, 0.044921875, 2.5721046278832636, -2.6658328966980956e-17, 0.0},
    {1.0, 0.048828125, 2.7954252903150296, -1.2368592897200347e-16, 0.0},
    {1.0, 0.052734375, 3.0186609823291506, -2.578125800900433e-17, 0.0},
    {1.0, 0.056640625, 3.2418049788882777, 1.7579205959642672e-16, 0.0},
    {1.0, 0.060546875, 3.4648505716045714, -1.799027714902956e-16, 0.0},
    {1.0, 0.06640625, 3.799219823082351, -8.489525267043426e-17, 0.0},
    {1.0, 0.07421875, 4.244638796054191, 4.417525255721381e-16, 0.0},
    {1.0, 0.08203125, 4.689544377346084, 7.952245181431857e-17, 0.0},
    {1.0, 0.08984375, 5.133883900844793, 2.0295425184080653e-16, 0.0},
    {1.0, 0.09765625, 5.577605106657546, -2.0180583521418316e-16, 0.0},
    {1.0, 0.10546875, 6.020656176836423, -2.468166819181552e-16, 0.0},
    {1.0, 0.11328125, 6.462985770321913, -4.209274233396333e-16, 0.0},
    {1.0, 0.12109375, 6.904543057049277, 1.9244634465711687e-16, 0.0},
    {1.0, 0.1328125, 7.565321068432293, -4.03244072586578e-16, 0.0},
    {1.0, 0.1484375, 8.443190929176634, 4.1678434587966895e-16, 0.0},
    {1.0, 0.1640625, 9.317086069126223, -7.132195686670999e-16, 0.0},
    {1.0, 0.1796875, 10.186629759944784, -2.7629950878113167e-16, 0.0},
    {1.0, 0.1953125, 11.051457026665437, 8.858680479871113e-16, 0.0},
    {1.0, 0.2109375, 11.911215431971595, 2.9259049921924523e-16, 0.0},
    {1.0, 0.2265625, 12.765565781058621, -5.278623468977094e-16, 0.0},
    {1.0, 0.2421875, 13.614182744829353, 7.686654524568784e-16, 0.0},
    {1.0, 0.265625, 14.875682001638797, 1.507311486218818e-16, 0.0},
    {1.0, 0.296875, 16.534837857345153, 6.285640793179351e-16, 0.0},
    {1.0, 0.328125, 18.16595652922553, 8.303172792454848e-16, 0.0},
    {1.0, 0.359375, 19.76716867679165, 9.846142175362782e-16, 0.0},
    {1.0, 0.390625, 21.336859291805652, 1.542755909345147e-15, 0.0},
    {1.0, 0.421875, 22.873665190626713, 4.252211431324681e-16, 0.0},
    {1.0, 0.453125, 24.37646861667477, 7.718135555943031e-16, 0.0},
    {1.0, 0.484375, 25.844387554560335, -1.1527886306671621e-15, 0.0},
    {1.0, 0.53125, 27.979474388480146, -1.1627328601852075e-15, 0.0},
    {1.0, 0.59375, 30.699722550814414, -1.6021383388731975e-15, 0.0},
    {1.0, 0.65625, 33.27488798483492, 3.4375933832169193e-15, 0.0},
    {1.0, 0.71875, 35.706691400602885, -5.418249379707592e-16, 0.0},
    {1.0, 0.78125, 37.99873244250466, 9.560752126014594e-16, 0.0},
    {1.0, 0.84375, 40.15599962491932, 3.18632387237702e-15, 0.0},
    {1.0, 0.90625, 42.18444331578877, 2.496603208555079e-15, 0.0},
    {1.0, 0.96875, 44.09061955080086, -7.914924030299041e-16, 0.0},
    {1.0, 1.0625, 46.735704588928385, 3.5023239675379416e-15, 0.0},
    {1.0, 1.1875, 49.899092453787766, -1.1329270394924861e-15, 0.0},
    {1.0, 1.3125, 52.69605172201657, -6.535362032020901e-16, 0.0},
    {1.0, 1.4375, 55.175510843043206, 3.4298021048180446e-16, 0.0},
    {1.0, 1.5625, 57.38075692880717, 3.145224301191646e-15, 0.0},
    {1.0, 1.6875, 59.34933204294713, 1.633616281041515e-15, 0.0},
    {1.0, 1.8125, 61.11341823308929, 5.442313357625604e-16, 0.0},
    {1.0, 1.9375, 62.7004277886672, -3.3316514888705276e-15, 0.0},
    {1.0, 2.125, 64.79887635452494, -6.2385447029239616e-15, 0.0},
    {1.0, 2.375, 67.16634582208246, -5.005254741618918e-15, 0.0},
    {1.0, 2.625, 69.14554196042165, 1.4506804453494016e-16, 0.0},
    {1.0, 2.875, 70.82099197418928, -3.3782306802266286e-15, 0.0},
    {1.0, 3.125, 72.25532837494306, 5.9531971217833395e-15, 0.0},
    {1.0, 3.375, 73.49563861824498, -9.790921102710989e-16, 0.0},
    {1.0, 3.625, 74.57783868126133, 2.9820925663050456e-15, 0.0},
    {1.0, 3.875, 75.52970589993411, -2.7537088191841736e-15, 0.0},
    {1.0, 4.25, 76.7594800848128, 2.179454474431201e-15, 0.0},
    {1.0, 4.75, 78.11134196037203, -5.4008117791845545e-15, 0.0},
    {1.0, 5.25, 79.2157021324374, 4.558902498421034e-17, 0.0},
    {1.0, 5.75, 80.13419305691563, -2.16763746854781e-15, 0.0},
    {1.0, 6.25, 80.90972307917768, -2.698544048634317e-15, 0.0},
    {1.0, 6.75, 81.57303097851933, 1.94668955179568e-16, 0.0},
    {1.0, 7.25, 82.14668669802178, -4.55025232290025e-16, 0.0},
    {1.0, 7.75, 82.64762064010765, -6.488126284066039e-15, 0.0},
    {1.0, 8.5, 83.29016319224307, -4.104936632711985e-15, 0.0},
    {1.0, 9.5, 83.99099404250548, -2.111795064969173e-15, 0.0},
    {1.0, 10.5, 84.55966796899449, 4.5619193266172926e-15, 0.0},
    {1.0, 11.5, 85.03025927188969, 5.956100931829473e-15, 0.0},
    {1.0, 12.5, 85.42607874009914, -4.452274645921135e-15, 0.0},
    {1.0, 13.5, 85.76360520094116, 2.3392433292180976e-15, 0.0},
    {1.0, 14.5, 86.05481377096244, -3.0680679778152696e-15, 0.0},
    {1.0, 15.5, 86.30861401354872, 4.645278071428035e-15, 0.0},
    {1.0, 17.0, 86.6335393365702, 4.200449415024452e-15, 0.0},
    {1.0, 19.0, 86.98721249581666, -3.649435815800111e-15, 0.0},
    {1.0, 21.0, 87.27368900609373, 1.8028626289736188e-15, 0.0},
    {1.0, 23.0, 87.51044707800085, -7.057295229258563e-15, 0.0},
    {1.0, 25.0, 87.70938995736147, 4.087165294638725e-15, 0.0},
    {1.0, 27.0, 87.87890360333854, 3.4464815639593048e-15, 0.0},
    {1.0, 29.0, 88.02506598911802, 4.214708749687302e-15, 0.0},
    {1.0, 31.0, 88.15238973400541, -6.255137274894754e-15, 0.0},
    {0.0, 1.0, 90.0, 0.0, 0.0},
};

}  // namespace arctangent

inline double atan_degrees(double x) noexcept {
  using namespace arctangent;
  if (x != x)
    return x;
  const double t = std::fabs(x);
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const std::uint64_t sign = bits & (std::uint64_t{1} << 63);
  int k = static_cast<int>((bits ^ sign) >> 49) - kFirstPiece;
  k = k < 0 ? 0 : k;
  k = k > kLastPiece ? kLastPiece : k;
  const Piece& piece = kPiece[k];
  const double near = t < kFar ? t : kFar;  // the numerator's t: 0 * infinity is NaN
  const double u = (piece.a * near - piece.b) / (piece.b * t + piece.a);

  // The rounding error of K_hi * near, exactly (Veltkamp's split of near <= 32).
  const double scaled = 134217729.0 * near;  // 2**27 + 1
  const double head = scaled - (scaled - near);
  const double tail = near - head;
  const double e =
      (((kDegreesHead * head - kDegreesHi * near) + kDegreesHead * tail) + kDegreesTail * head) +
      kDegreesTail * tail;

  const double z = u * u;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double poly =
      ((u * (kDegreesLo + kSeries[0] * z)) + (u * z2) * (kSeries[1] + kSeries[2] * z)) +
      (u * z4) * (kSeries[3] + kSeries[4] * z);
  const double p = kDegreesHi * u;
  const double s = piece.hi + p;
  const double es = p - (s - piece.hi);
  double result = s + ((es + (piece.lo + piece.w * e)) + poly);
  // x's sign, put back by its bit: a branch on it would be mispredicted where slopes turn.
  std::memcpy(&bits, &result, sizeof bits);
  bits ^= sign;
  std::memcpy(&result, &bits, sizeof bits);
  return result;
}

}  // namespace quernel::ta
