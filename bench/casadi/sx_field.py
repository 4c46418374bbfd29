"""The symbolic peer: a field's potential written as a CasADi SX expression.

The potential in field units (GM = 1, R = 1) at rho = r / R from the fully normalised
solid harmonics V_nm + i W_nm = rbar^-(n+1) Pbar_nm(sin phi) e^(i m lambda), by the
Cunningham recursions in normalised form (Montenbruck & Gill, Satellite Orbits, 3.2.4):

    V_nn = f_n (x V_{n-1,n-1} - y W_{n-1,n-1}) / r^2,  W_nn = f_n (x W_{n-1,n-1} + y V_{n-1,n-1}) / r^2
    V_nm = a_nm z V_{n-1,m} / r^2 - b_nm V_{n-2,m} / r^2          (n > m, the same for W)

with f_1 = sqrt(3), f_n = sqrt((2n + 1) / (2n)), a_nm = sqrt((2n - 1)(2n + 1) / ((n - m)(n + m))),
b_nm = sqrt((2n + 1)(n + m - 1)(n - m - 1) / ((n - m)(n + m)(2n - 3))), V_00 = 1 / r. CasADi
differentiates the expression itself for the acceleration and every higher derivative.
"""

import math

import casadi


def potential_expression(field, position, degree, total=True):
    """U(rho) in field units as an SX expression of the 3-vector ``position`` (rho)."""
    x, y, z = position[0], position[1], position[2]
    r2 = x * x + y * y + z * z
    inverse_r2 = 1.0 / r2
    V = {(0, 0): 1.0 / casadi.sqrt(r2)}
    W = {(0, 0): casadi.SX(0.0)}
    for n in range(1, degree + 1):
        f = math.sqrt(3.0) if n == 1 else math.sqrt((2 * n + 1) / (2 * n))
        Vp, Wp = V[(n - 1, n - 1)], W[(n - 1, n - 1)]
        V[(n, n)] = f * (x * Vp - y * Wp) * inverse_r2
        W[(n, n)] = f * (x * Wp + y * Vp) * inverse_r2
        for m in range(n):
            a = math.sqrt((2 * n - 1) * (2 * n + 1) / ((n - m) * (n + m)))
            V[(n, m)] = a * z * V[(n - 1, m)] * inverse_r2
            W[(n, m)] = a * z * W[(n - 1, m)] * inverse_r2
            if n - 2 >= m:
                b = math.sqrt((2 * n + 1) * (n + m - 1) * (n - m - 1) / ((n - m) * (n + m) * (2 * n - 3)))
                V[(n, m)] -= b * V[(n - 2, m)] * inverse_r2
                W[(n, m)] -= b * W[(n - 2, m)] * inverse_r2
    U = V[(0, 0)] if total else casadi.SX(0.0)
    for n in range(2, degree + 1):
        for m in range(n + 1):
            C, S = float(field.C[n, m]), float(field.S[n, m])
            U += C * V[(n, m)] + (S * W[(n, m)] if m else 0.0)
    return U


def acceleration_function(field, degree, total=True):
    """a = grad U in field units as an SX ``casadi.Function``, 3 x 1 in and out."""
    position = casadi.SX.sym("r", 3)
    U = potential_expression(field, position, degree, total)
    return casadi.Function("sx_acceleration", [position], [casadi.gradient(U, position)])
