// GeographicLib's GravityModel timed at geodetic points, beside kestrine_harmonics.geodesy.
//
//     geographiclib_points MODEL_DIRECTORY MODEL_NAME REPEATS < points
//
// Reads lines "latitude longitude height" and prints, for each of Gravity (W and g),
// Disturbance (T and its gradient), GeoidHeight and SphericalAnomaly, its name and the
// least time over REPEATS passes through every point, in nanoseconds per point.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <vector>

#include <GeographicLib/GravityModel.hpp>

namespace {

struct Point {
  double lat, lon, h;
};

// The least time of ``repeats`` passes of ``evaluate`` over ``points``, ns per point; the
// sum of the results is kept so that the work is not optimised away.
template <class Evaluate>
double least_nanoseconds(const std::vector<Point>& points, int repeats, Evaluate evaluate,
                         double& sink) {
  double best = std::numeric_limits<double>::infinity();
  for (int pass = 0; pass < repeats; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (const Point& p : points) sink += evaluate(p);
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / static_cast<double>(points.size()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: geographiclib_points MODEL_DIRECTORY MODEL_NAME REPEATS < points\n";
    return 2;
  }
  try {
    const GeographicLib::GravityModel model(argv[2], argv[1]);
    const int repeats = std::atoi(argv[3]);
    std::vector<Point> points;
    Point p;
    while (std::cin >> p.lat >> p.lon >> p.h) points.push_back(p);
    double sink = 0.0;
    const double gravity = least_nanoseconds(
        points, repeats,
        [&](const Point& q) {
          double gx, gy, gz;
          return model.Gravity(q.lat, q.lon, q.h, gx, gy, gz) + gz;
        },
        sink);
    const double disturbance = least_nanoseconds(
        points, repeats,
        [&](const Point& q) {
          double dx, dy, dz;
          return model.Disturbance(q.lat, q.lon, q.h, dx, dy, dz) + dz;
        },
        sink);
    const double geoid = least_nanoseconds(
        points, repeats, [&](const Point& q) { return model.GeoidHeight(q.lat, q.lon); }, sink);
    const double anomaly = least_nanoseconds(
        points, repeats,
        [&](const Point& q) {
          double dg, xi, eta;
          model.SphericalAnomaly(q.lat, q.lon, q.h, dg, xi, eta);
          return dg;
        },
        sink);
    std::printf("gravity %.6g\ndisturbance %.6g\ngeoid_height %.6g\nspherical_anomaly %.6g\n",
                gravity, disturbance, geoid, anomaly);
    std::fprintf(stderr, "sum %g\n", sink);
  } catch (const std::exception& error) {
    std::cerr << "geographiclib_points: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
