"""A tour of the harmonic gravity function on the bundled fields, EGM96 (degree 12) and
EGM2008 (degree 150).

    python -m kestrine_harmonics.demo [OUTPUT_FOLDER] [--field FILE.gfc]

Everything runs on the package's compiled kernel over numpy arrays (no toolkit needed).

1. The perturbing acceleration and its Jacobian at a low-Earth-orbit position, with
   the checks a gravity field must pass: a traceless, symmetric Jacobian (Laplace's
   equation, a gradient field) that agrees with finite differences.
2. One day of a circular 420 km orbit inclined 51.6 degrees, integrated with the
   classical fourth-order Runge-Kutta method in an inertial frame: the total
   acceleration of the Earth-fixed field, turned into the inertial frame by the
   uniformly rotating Earth (kestrine_harmonics.frames). The measured mean regression of the node
   is printed beside the first-order J2 rate

       dOmega/dt = -3/2 n J2 (R / a)^2 cos i,   n = sqrt(GM / a^3),   J2 = -sqrt(5) C20.

3. A PNG map of the radial perturbing acceleration at 420 km altitude, for the full
   field and with the J2 term taken out, written to OUTPUT_FOLDER (default ``out``);
   each map is one evaluation on circles of latitude (GravityField.grid).
4. The same at degree 150 of EGM2008 beside its degree 12 (J2 taken out of both), and
   what degrees 13 to 150 add, in a second PNG map.
5. How much each degree adds: the RMS over the sphere of the acceleration of degree n
   alone (the difference between the fields truncated at n and at n - 1) against n, at
   420 km and 2000 km, and the RMS of all that a truncation at degree N leaves out,
   with the degree each accuracy needs, in a third PNG. The kernel's RMS over a
   Fibonacci lattice is checked against the exact one from the coefficients,

       mean |a_n|^2 = (GM / r^2)^2 (R / r)^(2n) (n + 1)(2n + 1) sigma_n^2,
       sigma_n^2 = sum_m (C_nm^2 + S_nm^2),

   and shown beside Kaula's rule sigma_n^2 = (2n + 1) (1e-5 / n^2)^2, which also
   stands in for the degrees above 150 in what a truncation leaves out.
"""

import argparse
import dataclasses
import math
from pathlib import Path

import numpy as np
from matplotlib.figure import Figure

from . import GravityField, IcgemFormatError, UniformRotation, bundled_egm96, bundled_egm2008, frames, read_icgem

ALTITUDE = 420.0e3  # m above the reference sphere
INCLINATION = math.radians(51.6)
SAMPLE_LATITUDE, SAMPLE_LONGITUDE = 45.0, 10.0  # degrees, geocentric
SECONDS_PER_DAY = 86400.0
DURATION = SECONDS_PER_DAY
STEP = 20.0  # s; halving it changes the measured nodal rate by less than 1e-6 relative
EARTH_ROTATION_RATE = 7.292115e-5  # rad/s, GRS80
FINITE_DIFFERENCE_STEP = 10.0  # m
MAP_RESOLUTION = 1.0  # degrees
LOW_DEGREE = 12
CHOICE_ALTITUDES = (420.0e3, 2000.0e3)  # m
LATTICE_POINTS = 5000  # the lattice RMS is within a few per cent of the exact one
ACCURACY_TARGETS = (1e-5, 1e-6, 1e-7, 1e-8)  # m/s^2, RMS of what a truncation leaves out
KAULA_CONSTANT = 1.0e-5
KAULA_TAIL_DEGREE = 2190  # Kaula's rule summed up to here for the degrees above the field's


def main(argv=None):
    """Run the demo: print the evaluations and the orbit's nodal regression, draw the maps.

    Parameters
    ----------
    argv : list of str, optional
        The command line after the program's name; ``sys.argv[1:]`` when None.
    """
    arguments = parse_arguments(argv)
    try:
        field = read_icgem(arguments.field) if arguments.field else bundled_egm96()
    except (OSError, IcgemFormatError) as error:
        raise SystemExit(f"demo: {error}") from None
    try:
        gravity = field.gravity(total=False)
    except ImportError as error:
        raise SystemExit(f"demo: the compiled kernel is not importable: {error}") from None
    print(f"{field.name} gravity field ({field.tide_system}), degree and order {field.max_degree}")
    print(f"  GM = {field.gm:.10e} m^3/s^2, R = {field.radius / 1e3:.4f} km, J2 = {field.zonal_j(2):.7e}")
    show_point_evaluation(field, gravity)
    show_nodal_regression(field, gravity)
    output_folder = Path(arguments.output_folder)
    show_radial_map(field, gravity, output_folder)
    high_degree_field = bundled_egm2008()
    show_high_degree_map(high_degree_field, output_folder)
    show_degree_choice(high_degree_field, output_folder)


def parse_arguments(argv):
    """The demo's command line.

    Parameters
    ----------
    argv : list of str or None
        The arguments; ``sys.argv[1:]`` when None.

    Returns
    -------
    argparse.Namespace
        ``output_folder`` (default "out") and ``field`` (an ICGEM file, or None).
    """
    parser = argparse.ArgumentParser(
        prog="python -m kestrine_harmonics.demo", description="Show the harmonic gravity function at work."
    )
    parser.add_argument("output_folder", nargs="?", default="out", help="where the map goes (default: out)")
    parser.add_argument("--field", help="an ICGEM gravity-field file to use instead of the bundled EGM96")
    return parser.parse_args(argv)


def spherical_position(radius, latitude_deg, longitude_deg):
    """(x, y, z) = r (cos phi cos lambda, cos phi sin lambda, sin phi); works on arrays."""
    latitude, longitude = np.radians(latitude_deg), np.radians(longitude_deg)
    cos_latitude = np.cos(latitude)
    directions = [cos_latitude * np.cos(longitude), cos_latitude * np.sin(longitude), np.sin(latitude)]
    return radius * np.stack(directions, axis=-1)


def show_point_evaluation(field, gravity):
    position = spherical_position(field.radius + ALTITUDE, SAMPLE_LATITUDE, SAMPLE_LONGITUDE)
    acceleration = gravity.acceleration(position)
    jacobian = gravity.jacobian(position)
    central = field.gm / np.dot(position, position)
    print(
        f"\n1. Perturbing acceleration at latitude {SAMPLE_LATITUDE:g} deg,"
        f" longitude {SAMPLE_LONGITUDE:g} deg, {ALTITUDE / 1e3:g} km altitude"
    )
    print(f"   position       r = {format_vector(position / 1e3, '10.3f')} km")
    print(f"   acceleration   a = {format_vector(acceleration, '11.4e')} m/s^2")
    magnitude = np.linalg.norm(acceleration)
    print(f"   |a| = {magnitude:.4e} m/s^2, {magnitude / central:.2e} of the central GM/r^2")
    rows = [format_vector(row, "11.4e") for row in jacobian]
    print("   Jacobian   da/dr =", "\n                      ".join(rows), "1/s^2")
    scale = np.abs(jacobian).max()
    asymmetry = np.abs(jacobian - jacobian.T).max() / scale
    difference = np.abs(jacobian - central_difference_jacobian(gravity, position)).max() / scale
    print(f"   trace / max|J|          = {np.trace(jacobian) / scale:.1e}   (Laplace's equation: 0)")
    print(f"   asymmetry / max|J|      = {asymmetry:.1e}   (a gradient field: 0)")
    print(f"   central difference      = {difference:.1e}   (relative, {FINITE_DIFFERENCE_STEP:g} m steps)")


def central_difference_jacobian(gravity, position):
    step = FINITE_DIFFERENCE_STEP
    columns = [
        (gravity.acceleration(position + offset) - gravity.acceleration(position - offset)) / (2 * step)
        for offset in step * np.eye(3)
    ]
    return np.column_stack(columns)


def format_vector(values, number_format):
    return "[" + " ".join(format(value, number_format) for value in values) + " ]"


def show_nodal_regression(field, gravity):
    nominal_axis = field.radius + ALTITUDE
    times, states = propagate_circular_orbit(field, gravity, nominal_axis)
    node = np.unwrap(right_ascension_of_node(states))
    latitude_argument = argument_of_latitude(states, node)
    measured_rate = secular_part(times, node, latitude_argument)[1]
    mean_axis = secular_part(times, osculating_semi_major_axis(states, field.gm), latitude_argument)[0]
    deg_per_day = math.degrees(SECONDS_PER_DAY)  # per rad/s
    altitude_km = ALTITUDE / 1e3
    inclination_deg = math.degrees(INCLINATION)
    print(f"\n2. One day in a circular orbit, {altitude_km:g} km altitude, inclined {inclination_deg:g} deg")
    print(f"   Runge-Kutta 4 with {STEP:g} s steps; point mass plus the field to degree {field.max_degree};")
    print("   the field turns with the Earth")
    print(f"   mean nodal regression, measured           {measured_rate * deg_per_day:+.5f} deg/day")
    print("   first-order J2 rate -3/2 n J2 (R/a)^2 cos i:")
    for label, axis in [
        (f"at a = R + {altitude_km:g} km", nominal_axis),
        (f"at the orbit's mean a, {(nominal_axis - mean_axis) / 1e3:.2f} km lower", mean_axis),
    ]:
        theory = first_order_node_rate(field, axis)
        print(f"     {label:38s} {theory * deg_per_day:+.5f} deg/day, relative difference {measured_rate / theory - 1.0:+.1e}")
    print(f"   Started at point-mass circular speed, the orbit's mean a lies below R + {altitude_km:g} km;")
    print("   what remains are the J2^2 and higher-zonal terms that first-order theory leaves out,")
    print("   each of order 1e-3.")


def first_order_node_rate(field, semi_major_axis):
    """dOmega/dt = -3/2 n J2 (R / a)^2 cos i of a circular orbit, n = sqrt(GM / a^3), in rad/s."""
    mean_motion = math.sqrt(field.gm / semi_major_axis**3)
    flattening_term = field.zonal_j(2) * (field.radius / semi_major_axis) ** 2
    return -1.5 * mean_motion * flattening_term * math.cos(INCLINATION)


def propagate_circular_orbit(field, gravity, radius):
    """Times and inertial states (r, v) over DURATION, starting at the ascending node on
    the x axis and moving north-east at the point-mass circular speed sqrt(GM / r)."""
    speed = math.sqrt(field.gm / radius)
    initial = np.array([radius, 0.0, 0.0, 0.0, speed * math.cos(INCLINATION), speed * math.sin(INCLINATION)])
    steps = round(DURATION / STEP)
    states = runge_kutta_4(equations_of_motion(field), initial, STEP, steps)
    return STEP * np.arange(steps + 1), states


def equations_of_motion(field):
    """d/dt (r, v) = (v, A(t) a(A(t)^T r)), A(t) = R3(omega_E t), a the total acceleration
    (-GM r / |r|^3 and the harmonic terms) of the Earth-fixed field.

    r and v are inertial; the field is fixed to the Earth, which turns by omega_E t about z.
    """
    total = field.gravity(total=True)
    earth = UniformRotation(EARTH_ROTATION_RATE)

    def derivative(time, state):
        position, velocity = state[:3], state[3:]
        return np.concatenate([velocity, frames.acceleration(total, earth.matrix(time), position)])

    return derivative


def runge_kutta_4(derivative, initial, step, steps):
    """States at t = 0, h, ..., steps h by the classical fourth-order Runge-Kutta method."""
    states = np.empty((steps + 1, len(initial)))
    states[0] = initial
    for k in range(steps):
        time, state = k * step, states[k]
        k1 = derivative(time, state)
        k2 = derivative(time + step / 2, state + step / 2 * k1)
        k3 = derivative(time + step / 2, state + step / 2 * k2)
        k4 = derivative(time + step, state + step * k3)
        states[k + 1] = state + step / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
    return states


def right_ascension_of_node(states):
    """Omega = atan2(h_x, -h_y) of the angular momentum h = r x v, for each state."""
    momentum = np.cross(states[:, :3], states[:, 3:])
    return np.arctan2(momentum[:, 0], -momentum[:, 1])


def argument_of_latitude(states, node):
    """u, the angle in the orbit plane from the ascending node to r:
    u = atan2(r . (h_hat x n_hat), r . n_hat), with n_hat = (cos Omega, sin Omega, 0)."""
    positions = states[:, :3]
    momentum = np.cross(positions, states[:, 3:])
    node_direction = np.stack([np.cos(node), np.sin(node), np.zeros_like(node)], axis=1)
    ahead_of_node = np.cross(momentum / np.linalg.norm(momentum, axis=1)[:, None], node_direction)
    return np.arctan2(np.sum(positions * ahead_of_node, axis=1), np.sum(positions * node_direction, axis=1))


def osculating_semi_major_axis(states, gm):
    """a = 1 / (2 / r - v^2 / GM), the vis-viva semi-major axis of each state."""
    radius = np.linalg.norm(states[:, :3], axis=1)
    speed_squared = np.sum(states[:, 3:] ** 2, axis=1)
    return 1.0 / (2.0 / radius - speed_squared / gm)


def secular_part(times, values, latitude_argument):
    """Mean value and mean rate of an element over the span.

    The J2 short-period terms of a near-circular orbit go with cos 2u and sin 2u, so
    the least-squares fit values = c0 + c1 (t - mean t) + c2 cos 2u + c3 sin 2u
    leaves them out of (c0, c1); a straight line alone would let their residue
    through at the 1e-4 level.
    """
    twice_u = 2 * latitude_argument
    basis = np.column_stack([np.ones_like(times), times - times.mean(), np.cos(twice_u), np.sin(twice_u)])
    coefficients = np.linalg.lstsq(basis, values, rcond=None)[0]
    return coefficients[0], coefficients[1]


def show_radial_map(field, gravity, output_folder):
    grid = map_grid(field.radius + ALTITUDE)
    maps = [
        (radial_component(gravity, grid), f"{field.name}, degrees 2 to {field.max_degree}"),
        (radial_component(without_j2(field).gravity(total=False), grid), "the same without the J2 term"),
    ]
    output_folder.mkdir(parents=True, exist_ok=True)
    path = output_folder / f"radial_acceleration_{ALTITUDE / 1e3:g}km.png"
    save_maps(maps, path)
    print(f"\n3. Radial perturbing acceleration at {ALTITUDE / 1e3:g} km altitude, on a {MAP_RESOLUTION:g} deg grid")
    for radial, title in maps:
        print(f"   {title + ':':38s} {radial.min() * 1e3:+8.4f} to {radial.max() * 1e3:+8.4f} mm/s^2")
    print(f"   map written to {path.resolve()}")


def map_grid(radius):
    """The latitudes of the map's rows and the longitudes of its columns (cell centres,
    MAP_RESOLUTION apart), and ``radius``."""
    latitudes = np.arange(-90 + MAP_RESOLUTION / 2, 90, MAP_RESOLUTION)
    longitudes = np.arange(-180 + MAP_RESOLUTION / 2, 180, MAP_RESOLUTION)
    return latitudes, longitudes, radius


def without_j2(field):
    coefficients = field.C.copy()
    coefficients[2, 0] = 0.0
    return dataclasses.replace(field, C=coefficients)


def radial_component(gravity, grid, threads=1):
    """a . r / |r| at every grid point, in m/s^2, the whole map in one grid evaluation
    (GravityField.grid: 1e-13 of the point-wise path's largest value)."""
    latitudes, longitudes, radius = grid
    field = gravity.field
    acceleration = field.grid(
        latitudes, longitudes, radius, "acceleration", gravity.degree, gravity.order, gravity.total, threads
    )
    directions = spherical_position(1.0, *np.meshgrid(latitudes, longitudes, indexing="ij"))
    return np.sum(acceleration * directions, axis=-1)


def save_maps(maps, path, shared_scale=0):
    """One map per row; the first ``shared_scale`` maps share one colour scale."""
    figure = Figure(figsize=(9.0, 4.5 * len(maps)), layout="constrained")
    shared_limit = max((np.abs(radial).max() for radial, _ in maps[:shared_scale]), default=0.0) * 1e3
    for index, (axes, (radial, title)) in enumerate(zip(figure.subplots(len(maps), 1), maps)):
        limit = shared_limit if index < shared_scale else np.abs(radial).max() * 1e3
        image = axes.imshow(radial * 1e3, extent=(-180, 180, -90, 90), origin="lower", cmap="RdBu_r", vmin=-limit, vmax=limit)
        axes.set_title(f"Radial perturbing acceleration at {ALTITUDE / 1e3:g} km: {title}")
        axes.set_xlabel("longitude (deg)")
        axes.set_ylabel("geocentric latitude (deg)")
        axes.set_xticks(range(-180, 181, 60))
        axes.set_yticks(range(-90, 91, 30))
        figure.colorbar(image, ax=axes, label="mm/s$^2$ (outward positive)", shrink=0.9)
    figure.savefig(path, dpi=110)


def show_high_degree_map(field, output_folder):
    """Radial perturbing acceleration at ALTITUDE without J2, to LOW_DEGREE and to the
    field's full degree, on the grid of the first map (every core evaluates it)."""
    grid = map_grid(field.radius + ALTITUDE)
    latitudes = grid[0]
    zonal_removed = without_j2(field)
    low, high = (
        radial_component(zonal_removed.gravity(degree, total=False), grid, threads=0)
        for degree in (LOW_DEGREE, field.max_degree)
    )
    maps = [
        (low, f"{field.name} to degree {LOW_DEGREE}, J2 taken out"),
        (high, f"{field.name} to degree {field.max_degree}, J2 taken out"),
        (high - low, f"what degrees {LOW_DEGREE + 1} to {field.max_degree} add"),
    ]
    path = output_folder / f"radial_acceleration_{ALTITUDE / 1e3:g}km_degree{LOW_DEGREE}_{field.max_degree}.png"
    save_maps(maps, path, shared_scale=2)
    print(f"\n4. The same map for {field.name} ({field.tide_system}), degree {LOW_DEGREE} and degree {field.max_degree}")
    for radial, title in maps:
        print(f"   {title + ':':38s} {radial.min() * 1e3:+8.4f} to {radial.max() * 1e3:+8.4f} mm/s^2")
    area_weights = np.broadcast_to(np.cos(np.radians(latitudes))[:, None], low.shape)
    rms_added = math.sqrt(np.average((high - low) ** 2, weights=area_weights))
    print(f"   RMS of what degrees {LOW_DEGREE + 1} to {field.max_degree} add: {rms_added * 1e3:.4f} mm/s^2")
    print(f"   map written to {path.resolve()}")


def show_degree_choice(field, output_folder):
    degrees = np.arange(2, field.max_degree + 1)
    lattice = fibonacci_lattice(LATTICE_POINTS)
    curves = []
    for altitude in CHOICE_ALTITUDES:
        radius = field.radius + altitude
        measured = np.array([lattice_rms(degree_alone(field, n), radius * lattice) for n in degrees])
        exact = np.sqrt(degree_mean_square(field, degrees, radius, degree_variances(field, degrees)))
        kaula = np.sqrt(degree_mean_square(field, degrees, radius, kaula_variances(degrees)))
        curves.append((altitude, measured, exact, kaula, omission_rms(field, measured, radius)))
    path = output_folder / f"degree_choice_{field.name}.png"
    save_degree_choice(field, degrees, curves, path)
    print(f"\n5. What each degree of {field.name} adds: RMS of the acceleration of degree n alone")
    print(f"   (the field to n less the field to n - 1), over {LATTICE_POINTS} points of a Fibonacci lattice")
    for altitude, measured, exact, _, _ in curves:
        print(
            f"   at {altitude / 1e3:4g} km: degree 2 {measured[0]:.2e}, degree 13 {measured[11]:.2e},"
            f" degree {degrees[-1]} {measured[-1]:.2e} m/s^2"
        )
        print(f"   {'':12s}lattice RMS / exact RMS - 1 within {np.abs(measured / exact - 1).max():.1%}")
    print("   Degree needed so that the RMS of all it leaves out (the degrees above, up to")
    print(f"   {field.max_degree} from the field and Kaula's rule beyond) is below a given acceleration:")
    header = "".join(f"{target:>10.0e}" for target in ACCURACY_TARGETS)
    print(f"   {'m/s^2':>12s}{header}")
    for altitude, _, _, _, omission in curves:
        needed = "".join(f"{degree_needed(degrees, omission, target):>10s}" for target in ACCURACY_TARGETS)
        print(f"   {altitude / 1e3:9g} km{needed}")
    print(f"   plot written to {path.resolve()}")


def fibonacci_lattice(count):
    """``count`` unit vectors nearly uniform on the sphere: z_i = 1 - (2i + 1) / count,
    longitudes i times the golden angle pi (3 - sqrt 5); each stands for an equal area."""
    index = np.arange(count)
    z = 1.0 - (2.0 * index + 1.0) / count
    longitude = index * math.pi * (3.0 - math.sqrt(5.0))
    horizontal = np.sqrt(1.0 - z**2)
    return np.stack([horizontal * np.cos(longitude), horizontal * np.sin(longitude), z], axis=1)


def degree_alone(field, degree):
    """The field of the terms of ``degree`` alone: its acceleration is the difference
    between the field truncated at ``degree`` and at ``degree - 1``."""
    C, S = np.zeros_like(field.C), np.zeros_like(field.S)
    C[degree], S[degree] = field.C[degree], field.S[degree]
    return GravityField.from_arrays(field.gm, field.radius, C[: degree + 1, : degree + 1], S[: degree + 1, : degree + 1])


def lattice_rms(field, points):
    return math.sqrt(np.mean(np.sum(field.acceleration(points, total=False, threads=0) ** 2, axis=1)))


def degree_variances(field, degrees):
    """sigma_n^2 = sum_m (C_nm^2 + S_nm^2), the mean square over the sphere of degree n's
    surface harmonic (fully normalised functions have mean square 1)."""
    return np.sum(field.C[degrees] ** 2 + field.S[degrees] ** 2, axis=1)


def kaula_variances(degrees):
    """Kaula's rule: each coefficient of degree n about 1e-5 / n^2, 2n + 1 of them."""
    return (2 * degrees + 1) * (KAULA_CONSTANT / degrees**2) ** 2


def degree_mean_square(field, degrees, radius, variances):
    """mean |grad V_n|^2 over the sphere of ``radius``: the radial derivative gives
    (n + 1)^2, the horizontal gradient n (n + 1) (Green's identity), times sigma_n^2."""
    return (
        (field.gm / radius**2) ** 2 * (field.radius / radius) ** (2 * degrees) * (degrees + 1) * (2 * degrees + 1) * variances
    )


def omission_rms(field, measured, radius):
    """For each truncation N = 2..max: the RMS of the degrees N + 1 up, which add in mean
    square since harmonics of different degrees are orthogonal over the sphere."""
    beyond = np.arange(field.max_degree + 1, KAULA_TAIL_DEGREE + 1)
    tail = degree_mean_square(field, beyond, radius, kaula_variances(beyond)).sum()
    left_out = np.concatenate([np.cumsum((measured**2)[::-1])[::-1][1:], [0.0]])
    return np.sqrt(left_out + tail)


def degree_needed(degrees, omission, target):
    enough = degrees[omission <= target]
    return str(enough[0]) if len(enough) else f">{degrees[-1]}"


def save_degree_choice(field, degrees, curves, path):
    figure = Figure(figsize=(11.0, 4.6), layout="constrained")
    per_degree, left_out = figure.subplots(1, 2)
    for (altitude, measured, exact, kaula, omission), colour in zip(curves, ("tab:blue", "tab:orange")):
        label = f"{altitude / 1e3:g} km"
        per_degree.semilogy(degrees, measured, ".", color=colour, markersize=4, label=f"{label}: kernel, lattice RMS")
        per_degree.semilogy(degrees, exact, "-", color=colour, linewidth=0.8, label=f"{label}: from the coefficients")
        per_degree.semilogy(degrees, kaula, "--", color="black", linewidth=0.8, alpha=0.5)
        left_out.semilogy(degrees, omission, "-", color=colour, label=label)
        for target in ACCURACY_TARGETS:
            needed = degree_needed(degrees, omission, target)
            if needed.isdigit():
                left_out.plot(int(needed), target, "o", color=colour, markersize=4)
                left_out.annotate(needed, (int(needed), target), xytext=(3, 3), textcoords="offset points", fontsize=8)
    per_degree.plot([], [], "--", color="black", linewidth=0.8, alpha=0.5, label="Kaula's rule")
    for target in ACCURACY_TARGETS:
        left_out.axhline(target, color="grey", linewidth=0.6, linestyle=":")
    per_degree.set_title(f"{field.name}: RMS acceleration of degree n alone")
    per_degree.set_xlabel("degree n")
    per_degree.set_ylabel("RMS over the sphere (m/s$^2$)")
    per_degree.legend(fontsize=7)
    left_out.set_title("RMS of all that a truncation at degree N leaves out")
    left_out.set_xlabel("truncation degree N (dots: degree needed for 1e-5 ... 1e-8)")
    left_out.set_ylabel("m/s$^2$")
    left_out.legend(fontsize=8)
    for axes in (per_degree, left_out):
        axes.grid(True, which="major", linewidth=0.3)
        axes.set_xlim(0, degrees[-1])
        axes.set_ylim(1e-12, 1e-1)
    figure.savefig(path, dpi=100)


if __name__ == "__main__":
    main()
