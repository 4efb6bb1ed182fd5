// How the page writes an amount of money. Every figure the page shows as
// money goes through here, so a euro register never reads in dollars on one
// card and in euros in the answer above it.
//
// The daemon names the currency of each figure it computed (`currency`): an
// ISO code, "$" for a dollar whose country the document does not tell, or ""
// when the document names none. The page writes it back the way the
// daemon's own answer text does: the currencies with a symbol of their own
// take it ("€1,300.00"), the others their code ("CHF 1,300.00"), a figure of
// no named currency is a bare number ("1,300.00"), and the minus sign leads
// ("-€50.00"). A record that does not say (older daemons, sample data) is in
// US dollars.

/** The currency a figure is in, as the daemon names it; absent means US dollars. */
export type CurrencyCode = string | null | undefined;

const SYMBOLS: Readonly<Record<string, string>> = { USD: '$', EUR: '€', GBP: '£', JPY: '¥', INR: '₹', $: '$' };
const ISO_CODE = /^[A-Z]{3}$/;

/** What an amount is prefixed with: "$", "€", "CHF " or nothing. */
export function currencyPrefix(currency: CurrencyCode): string {
  if (currency === undefined) return '$';
  if (currency === null) return '';
  const symbol = SYMBOLS[currency];
  if (symbol !== undefined) return symbol;
  // Anything but a code is not a currency the daemon names; it is not shown
  // as if it were one.
  return ISO_CODE.test(currency) ? `${currency} ` : '';
}

const TWO_DECIMALS = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const WHOLE = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

// Currencies without a minor unit: the daemon writes a whole amount of yen
// without decimals ("¥125,000"), and so does the page.
const NO_DECIMALS: ReadonlySet<string> = new Set(['JPY', 'KRW', 'CLP', 'ISK', 'VND']);

/** The digits of an amount (not negative) in its currency, else with `decimals`. */
function amountDigits(amount: number, currency: CurrencyCode, decimals: Intl.NumberFormat): string {
  if (typeof currency === 'string' && NO_DECIMALS.has(currency) && Number.isInteger(amount)) return WHOLE.format(amount);
  return decimals.format(amount);
}

/** 1425 in euros reads "€1,425.00"; −50 reads "-€50.00" (a negative amount keeps its sign even when it rounds to 0.00); 125000 yen read "¥125,000". */
export function formatAmount(value: number, currency?: CurrencyCode): string {
  const digits = amountDigits(Math.abs(value), currency, TWO_DECIMALS);
  const sign = value < 0 ? '-' : '';
  return `${sign}${currencyPrefix(currency)}${digits}`;
}

/**
 * The number a figure stands for, or null when it is missing or cannot be
 * read. Texts read as table figures do ("$", "," and "%" are ignored), and an
 * amount in parentheses is that amount negated.
 */
export function readAmount(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  let text = value.trim();
  let negate = false;
  const bracketed = /^\((.*)\)$/.exec(text);
  if (bracketed) {
    text = bracketed[1].trim();
    negate = true;
  }
  const rest = text.replace(/[$,%]/g, '').trim();
  if (rest === '') return null;
  const n = Number(rest);
  if (!Number.isFinite(n)) return null;
  return negate ? -n : n;
}

/**
 * A figure as money: a readable one is written in its currency, a text that
 * cannot be read is shown as it stands, and anything else (a missing figure)
 * reads "N/A".
 */
export function formatMoney(value: unknown, currency?: CurrencyCode): string {
  const n = readAmount(value);
  if (n !== null) return formatAmount(n, currency);
  return typeof value === 'string' ? value : 'N/A';
}

const UP_TO_THREE_DECIMALS = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 3 });

// A slide's figures keep up to three decimals, as its deck does, and are
// written in the currency the slide record names. A record that names none
// (a deck made before its figures named their currency) shows bare
// figures: its currency is not known, and no sign is better than a wrong one.

/** A slide's figure without currency: thousands separators and two to three decimals (19250 reads 19,250.00). */
export function formatFigure(value: number): string {
  return UP_TO_THREE_DECIMALS.format(value);
}

/** A slide's amount in its currency: "€19,250.00", "¥384,000", "-$5.00"; "19,250.00" when the record names none. */
export function formatSlideAmount(value: number, currency?: CurrencyCode): string {
  const named = currency ?? null;
  const sign = value < 0 ? '-' : '';
  return `${sign}${currencyPrefix(named)}${amountDigits(Math.abs(value), named, UP_TO_THREE_DECIMALS)}`;
}

/**
 * A slide's variance: its sign, then the currency, then the amount
 * ("+€306.25", "-€306.25"); a zero variance has no sign.
 */
export function formatVariance(value: number, currency?: CurrencyCode): string {
  const amount = formatSlideAmount(Math.abs(value), currency);
  if (value > 0) return `+${amount}`;
  if (value < 0) return `-${amount}`;
  return amount;
}
