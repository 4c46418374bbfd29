// GeographicLib's gravity at geodetic points, a peer of kestrine_harmonics.geodesy.
//
//     geographiclib_gravity MODEL_DIRECTORY MODEL_NAME < points > values
//
// Reads lines "latitude longitude height" (degrees, degrees, metres) and writes, per
// point, one line of 20 numbers: W, g east, north, up (GravityModel::Gravity); T and the
// disturbance east, north, up (Disturbance); the geoid height (GeoidHeight); the
// spherical anomaly and its deflections, degrees (SphericalAnomaly); U, gamma north and up
// (NormalGravity::Gravity of the model's ellipsoid); Somigliana's gamma0
// (SurfaceGravity); X, Y, Z (Geocentric::Forward); and T from the geocentric T(X, Y, Z),
// which has no gradient to form.
#include <cstdio>
#include <exception>
#include <iostream>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/GravityModel.hpp>
#include <GeographicLib/NormalGravity.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: geographiclib_gravity MODEL_DIRECTORY MODEL_NAME < points\n";
    return 2;
  }
  try {
    const GeographicLib::GravityModel model(argv[2], argv[1]);
    const GeographicLib::NormalGravity& normal = model.ReferenceEllipsoid();
    const GeographicLib::Geocentric& earth = normal.Earth();
    double lat, lon, h;
    while (std::cin >> lat >> lon >> h) {
      double gx, gy, gz, dx, dy, dz, anomaly, xi, eta, gammay, gammaz, x, y, z;
      const double w = model.Gravity(lat, lon, h, gx, gy, gz);
      const double t = model.Disturbance(lat, lon, h, dx, dy, dz);
      const double n = model.GeoidHeight(lat, lon);
      model.SphericalAnomaly(lat, lon, h, anomaly, xi, eta);
      const double u = normal.Gravity(lat, h, gammay, gammaz);
      const double gamma0 = normal.SurfaceGravity(lat);
      earth.Forward(lat, lon, h, x, y, z);
      const double t_geocentric = model.T(x, y, z);
      std::printf(
          "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g "
          "%.17g %.17g %.17g %.17g %.17g %.17g\n",
          w, gx, gy, gz, t, dx, dy, dz, n, anomaly, xi, eta, u, gammay, gammaz, gamma0, x, y, z,
          t_geocentric);
    }
  } catch (const std::exception& error) {
    std::cerr << "geographiclib_gravity: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
