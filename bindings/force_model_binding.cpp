// _kernel.ForceModelRightHandSide: the right-hand side of a force model (the field, the tides'
// changes of its coefficients and the third bodies) with everything that changes with t formed
// in compiled code, so that an integrator's stage is one call.
//
// Each number is the package's route's (kestrine_harmonics.force_model): the field's
// acceleration as its OrbitRightHandSide gives it; at each new t the rotation A(t), the bodies'
// geocentric positions at TDB(epoch) + t, the tidal arguments along the arc (tidal_arguments.h),
// the bodies turned into the ITRS by A(t)^T, the solid Earth tide and the pole tides summed into
// the changes of the coefficients, which a CoefficientChanges of the model's own evaluates; the
// terms added in the model's order: the field, the tides, then each pulling body. Where the
// package's Jacobian of the field is read from its variational equations with Phi = I, it is
// formed here by the same products with the identity.
#include "force_model_binding.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ephemeris_binding.h"
#include "orbit_forms.h"
#include "third_bodies.h"
#include "tidal_arguments.h"
#include "tides_binding.h"

namespace py = pybind11;
using namespace kestrine::bindings;

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kPi = 3.141592653589793;

// A copy of a numpy array's numbers.
std::vector<double> numbers_of(const py::handle& x) {
  const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(x);
  if (!array) throw py::type_error("expected an array of numbers");
  return {array.data(), array.data() + array.size()};
}

// The tides of a force model: the daily rows of the IERS table, the arc's epoch, the solid
// Earth tide (unless switched off) and the pole tides.
struct Tides {
  std::vector<double> ut1_minus_tai, xp, yp;
  double span[4];  // the rows' first date, the first and last dates to interpolate at, expiry
  kestrine::tides::ArcEpoch epoch;
  py::object solid_owner;  // None when the solid Earth tide is off
  const SolidTide* solid;
  bool frequency_dependent, pole, ocean_pole;
  double gm_ratios[2];  // the Moon's and the Sun's GM over the field's
  double radius, permanent;
  std::size_t moon, sun;  // their rows among the ephemeris's bodies
  py::object changes_owner;
  CoefficientChanges* changes;

  // The changes of the coefficients at t with the bodies at `positions` (GCRS, rows of 3) and
  // A(t) = A, into the model's CoefficientChanges; false when t is outside the IERS table.
  bool set_changes(double t, const double* A, const double* positions) const {
    const kestrine::tides::EopRows rows{ut1_minus_tai.data(),
                                        xp.data(),
                                        yp.data(),
                                        ut1_minus_tai.size(),
                                        span[0],
                                        span[1],
                                        span[2],
                                        span[3]};
    kestrine::tides::TidalArguments arguments;
    if (!kestrine::tides::arguments_at(rows, epoch, t, arguments)) return false;
    double delta_C[25] = {}, delta_S[25] = {};
    if (solid) {
      double bodies[6];
      to_body(A, positions + 3 * moon, bodies);
      to_body(A, positions + 3 * sun, bodies + 3);
      const double sidereal_angle = arguments.gmst + kPi;
      solid->changes_into(bodies, gm_ratios, 2, radius,
                          frequency_dependent ? &sidereal_angle : nullptr, arguments.delaunay,
                          permanent, delta_C, delta_S);
    }
    kestrine::tides::add_pole_tides(arguments.xp, arguments.yp, arguments.year, pole, ocean_pole,
                                    delta_C + 11, delta_S + 11);
    for (int i = 0; i < 25; ++i)
      if (!std::isfinite(delta_C[i]) || !std::isfinite(delta_S[i]))
        throw py::value_error("the coefficient changes must be finite numbers");
    changes->set(delta_C, delta_S);
    return true;
  }
};

Tides tides_of(const py::dict& form) {
  Tides tides{};
  tides.ut1_minus_tai = numbers_of(form["ut1_minus_tai"]);
  tides.xp = numbers_of(form["xp"]);
  tides.yp = numbers_of(form["yp"]);
  const std::size_t count = tides.ut1_minus_tai.size();
  if (count < 4 || tides.xp.size() != count || tides.yp.size() != count)
    throw py::value_error("the IERS rows must be at least 4 of UT1 - TAI, x_p and y_p each");
  const auto span = form["span"].cast<std::vector<double>>();
  if (span.size() != 4) throw py::value_error("span is (first_mjd, first_day, last_day, expiry)");
  for (int i = 0; i < 4; ++i) tides.span[i] = span[i];
  const auto arc = form["epoch"].cast<std::vector<double>>();  // mjd, tai1, tai2, tt1, tt2
  if (arc.size() != 5) throw py::value_error("epoch is (mjd, tai1, tai2, tt1, tt2)");
  tides.epoch = {arc[0], {arc[1], arc[2]}, {arc[3], arc[4]}};
  tides.solid_owner = form["solid"];
  tides.solid = tides.solid_owner.is_none() ? nullptr : &tides.solid_owner.cast<const SolidTide&>();
  tides.frequency_dependent = form["frequency_dependent"].cast<bool>();
  tides.pole = form["pole"].cast<bool>();
  tides.ocean_pole = form["ocean_pole"].cast<bool>();
  const auto ratios = form["gm_ratios"].cast<std::vector<double>>();
  if (ratios.size() != 2) throw py::value_error("gm_ratios are the Moon's and the Sun's");
  tides.gm_ratios[0] = ratios[0], tides.gm_ratios[1] = ratios[1];
  tides.radius = form["radius"].cast<double>();
  tides.permanent = form["permanent"].cast<double>();
  tides.moon = form["moon"].cast<std::size_t>();
  tides.sun = form["sun"].cast<std::size_t>();
  tides.changes_owner = form["changes"];
  tides.changes = &tides.changes_owner.cast<CoefficientChanges&>();
  return tides;
}

// G' = G I3, each entry (G_i0 d_0j + G_i1 d_1j) + G_i2 d_2j: the field's Jacobian as the
// variational equations with Phi = I give it.
void times_identity(const double* G, double* out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = (G[3 * i] * (j == 0 ? 1.0 : 0.0) + G[3 * i + 1] * (j == 1 ? 1.0 : 0.0)) +
                       G[3 * i + 2] * (j == 2 ? 1.0 : 0.0);
}

void add(const double* term, int count, double* sum) {
  for (int i = 0; i < count; ++i) sum[i] = sum[i] + term[i];
}

// The force model's acceleration and Jacobian at (t, r), what changes with t formed once per t:
// one thread at a time (the per-t values are this object's own).
class ForceModelRightHandSide {
 public:
  ForceModelRightHandSide(const OrbitRightHandSide& field, std::optional<Tides> tides,
                          py::object ephemeris, std::vector<double> gm,
                          std::vector<std::size_t> pulling, double tdb_1, double tdb_2,
                          py::object refuse)
      : field_(field),
        tides_(std::move(tides)),
        ephemeris_owner_(std::move(ephemeris)),
        ephemeris_(ephemeris_owner_.cast<const CompiledEphemeris&>().model),
        gm_(std::move(gm)),
        pulling_(std::move(pulling)),
        tdb_{tdb_1, tdb_2},
        refuse_(std::move(refuse)),
        positions_(3 * ephemeris_.body_count()) {
    if (gm_.size() != pulling_.size())
      throw py::value_error("each pulling body needs its gravitational parameter");
    for (std::size_t body : pulling_)
      if (body >= ephemeris_.body_count()) throw py::value_error("a pulling body is not placed");
    if (tides_ &&
        (tides_->moon >= ephemeris_.body_count() || tides_->sun >= ephemeris_.body_count()))
      throw py::value_error("the tides' Moon and Sun are not placed");
  }

  void acceleration(double t, const double* r, double* A, double* a) const {
    field_.acceleration(t, r, A, a);
    prepare(t);
    double term[3];
    if (tides_) {
      tides_->changes->acceleration(A_, r, term);
      add(term, 3, a);
    }
    for (std::size_t k = 0; k < pulling_.size(); ++k) {
      pull(k, r, term, nullptr);
      add(term, 3, a);
    }
  }

  void acceleration_jacobian(double t, const double* r, double* A, double* a, double* G) const {
    double field_G[9];
    field_.acceleration_jacobian(t, r, A, a, field_G);
    times_identity(field_G, G);
    prepare(t);
    double term[3], term_G[9];
    if (tides_) {
      tides_->changes->acceleration_jacobian(A_, r, term, term_G);
      add(term, 3, a);
      add(term_G, 9, G);
    }
    for (std::size_t k = 0; k < pulling_.size(); ++k) {
      pull(k, r, term, term_G);
      add(term, 3, a);
      add(term_G, 9, G);
    }
  }

 private:
  void pull(std::size_t k, const double* r, double* a, double* G) const {
    kestrine::third_bodies::accelerations(&positions_[3 * pulling_[k]], &gm_[k], 1, r, 1, a, G);
  }

  // A(t), the bodies' positions and the tides' changes at t, unless they are t's already; a t
  // outside the ephemeris or the IERS table is refused by the package's own route, whose error
  // names it.
  void prepare(double t) const {
    if (t == t_) return;
    t_ = std::numeric_limits<double>::quiet_NaN();  // until every part of t is formed
    field_.matrix(t, A_);
    bool placed = ephemeris_.positions(tdb_[0], tdb_[1] + t / kSecondsPerDay, positions_.data());
    if (placed && tides_) placed = tides_->set_changes(t, A_, positions_.data());
    if (!placed) {
      refuse_(t);
      throw std::runtime_error("t = " + std::to_string(t) +
                               " is outside the ephemeris or the IERS table");
    }
    t_ = t;
  }

  OrbitRightHandSide field_;
  std::optional<Tides> tides_;
  py::object ephemeris_owner_;
  const kestrine::ephemeris::Ephemeris& ephemeris_;
  std::vector<double> gm_;
  std::vector<std::size_t> pulling_;  // the rows of the bodies that pull, in the terms' order
  double tdb_[2];                     // TDB of the epoch, a two-part Julian date
  py::object refuse_;                 // refuse(t) raises the package's error for t

  mutable double t_ = std::numeric_limits<double>::quiet_NaN();
  mutable double A_[9] = {};
  mutable std::vector<double> positions_;
};

}  // namespace

void register_force_model(py::module_& m) {
  py::class_<ForceModelRightHandSide>(
      m, "ForceModelRightHandSide",
      "A force model's d(r, v)/dt, its Jacobian and the variational equations, what changes with "
      "t formed once per t in compiled code; one thread at a time.")
      .def(
          "__init__",
          [](py::detail::value_and_holder& holder, const OrbitRightHandSide& field,
             const py::object& tides, py::object ephemeris, std::vector<double> gm,
             std::vector<std::size_t> pulling, double tdb_1, double tdb_2, py::object refuse) {
            std::optional<Tides> made;
            if (!tides.is_none()) made = tides_of(tides.cast<py::dict>());
            kestrine::bindings::install(
                holder, std::make_unique<ForceModelRightHandSide>(
                            field, std::move(made), std::move(ephemeris), std::move(gm),
                            std::move(pulling), tdb_1, tdb_2, std::move(refuse)));
          },
          py::detail::is_new_style_constructor(), py::arg("field"), py::arg("tides"),
          py::arg("ephemeris"), py::arg("gm"), py::arg("pulling"), py::arg("tdb_1"),
          py::arg("tdb_2"), py::arg("refuse"))
      .def(
          "fast_methods",
          [](const py::object& self) {
            return bound(RightHandSideMethods<ForceModelRightHandSide>::methods, self);
          },
          "(fun, jac, variational) bound to this object.");
}
