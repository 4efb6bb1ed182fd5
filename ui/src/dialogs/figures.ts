// Number formatting shared by the model hub and the hardware panel: fixed
// decimals where a value exactly halfway between two steps goes up, as a
// reader of the decimal figure expects (1.45 gives 1.5, 0.25 gives 0.3),
// which `Number.prototype.toFixed` does not promise for values that binary
// floating point cannot hold exactly.

/** A finite number, else undefined: wrong types and NaN never reach a figure. */
export function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** `value` written with exactly `digits` decimals, halves rounded up. */
export function toFixedHalfUp(value: number, digits: number): string {
  if (!Number.isFinite(value)) return (0).toFixed(digits);
  // Shifting through the decimal exponent keeps 1.45 as 14.5 rather than
  // 14.499999999999998; beyond 1e15 every double is already whole enough.
  if (Math.abs(value) >= 1e15) return value.toFixed(digits);
  // The value's own text may already hold an exponent (1e-7), so the shift
  // is added to the exponent of its scientific form.
  const [mantissa, exponent] = value.toExponential().split('e');
  const shifted = Math.round(Number(`${mantissa}e${Number(exponent) + digits}`));
  const result = Number(`${shifted}e-${digits}`);
  // -0.04 rounds to -0; show it as 0.0, not -0.0.
  return (Object.is(result, -0) ? 0 : result).toFixed(digits);
}

/** One decimal, as every size and percentage of the dialogs shows it. */
export function oneDecimal(value: number): string {
  return toFixedHalfUp(value, 1);
}
