"""The typed table model: what each column and each row of a document's
table *is*, decided once per table from all of its values and kept with the
parsed document.

A column has a type (text, date, amount, number, percent, code), a role
(identifier, date, amount, debit, credit, balance, currency, category,
quantity, rate, percent, text), the rules it was read with (decimal and
group marks, date order) and the evidence that chose them. A row has a role
(line, subtotal, total, grand total, tax, adjustment, opening, closing,
repeated header, note) found from a label in any of its text cells and
confirmed by arithmetic where the document lets it be. Cells hold typed
values: text, `datetime.date`, amounts as integers of minor units, other
numbers as `Decimal`.

Everything here is plain values (str, int, Decimal, date, lists, dicts and
small dataclasses), so a model can be written out with the document that
made it. `load_into` puts one table in SQLite for the question grammar."""

import bisect
import collections
import itertools
import math
import operator
import re
from dataclasses import dataclass, field
from datetime import date
from decimal import ROUND_HALF_UP, Decimal

from . import money

# Minor-unit digits of the currencies whose smallest unit is not a cent.
EXPONENTS = {"JPY": 0, "KRW": 0, "CLP": 0, "ISK": 0, "HUF": 2, "VND": 0, "BHD": 3, "KWD": 3, "OMR": 3,
             "JOD": 3, "TND": 3}


def exponent_of(currency):
    return EXPONENTS.get(currency or "", 2)


# -- what a row's label says -----------------------------------------------------
#
# A label is a whole text cell that starts with one of these words; what
# follows it must be short (a qualifier, a period, a currency), so an invoice
# number like "GST/25-26/0141" or an account like "2200 VAT liability" is
# never a label, and neither is "Payment – bill 114".

_Q = r"(?:\s*[:(\-–—].{0,40}|\s+.{0,40})?"  # what may follow a label word


_FIRST_WORDS = []


def _label(words):
    _FIRST_WORDS.extend(words)
    return re.compile(r"^\s*(?:%s)%s$" % ("|".join(words), _Q), re.I | re.S)


GRAND_TOTAL = _label([r"grand\s+total", r"総合計", r"総計", r"总计", r"total\s+g[ée]n[ée]ral", r"gesamtsumme", r"totale\s+generale",
                      r"total\s+general", r"eindtotaal", r"totaal\s+generaal", r"gran\s+total", r"overall\s+total",
                      r"total\s+overall", r"totals?\s+all\b"])
SUBTOTAL = _label([r"sub[\s-]?totals?", r"zwischensumme", r"zwischentotal", r"veroton\s+yhteens[äa]", r"小計", r"小计", r"sous[\s-]?totals?", r"subtotale", r"subtotaal",
                   r"suma\s+parcial", r"base\s+imponible", r"imponibile", r"total\s+h\.?\s?t\.?", r"total\s+net\b",
                   r"net\s+total", r"nettobetrag", r"yhteens[äa]\s+veroton", r"netto\s+i\s+alt",
                   r"netto\s+totalt", r"summa\s+(?:exkl|ekskl|ilman)\w*\.?(?:\s+(?:moms|mva|alv))?",
                   r"celkem\s+bez\s+dph", r"total\s+before\s+tax", r"total\s+excl\w*", r"montant\s+ht"])
# A tax row's label says no more than its rate, its base or that it is a
# total: "VAT 20%", "IVA (21 %)", "GST @ 18% on 1,000.00", "Total VAT".
TAX = re.compile(r"^\s*(?:total\s+|plus\s+|add\s+|zzgl\.?\s+|\+\s*)?(?:vat|gst|hst|pst|qst|iva|tva|mwst\.?|ust\.?|"
                 r"btw|igic|cgst|sgst|igst|utgst|sales\s+tax|tax|taxes|umsatzsteuer|mehrwertsteuer|imposta|impuesto|"
                 r"moms|mva|alv|dph|[áa]fa|kdv|ddv|pdv|pvm)"
                 r"(?:\s*(?:[:(@]|at\b|on\b|\d|total\b|amount\b|due\b|-|–).{0,40})?$", re.I | re.S)
OPENING = _label([r"opening\s+balance", r"opening\s+(?:float|cash|position)",
                  r"(?:cash|balance)\s+at\s+(?:the\s+)?(?:start|beginning)\b", r"balance\s+(?:brought\s+forward|b/?f(?:wd)?)", r"brought\s+forward",
                  r"b/f", r"b/fwd", r"previous\s+balance", r"balance\s+forward", r"beginning\s+balance",
                  r"starting\s+balance", r"anfangssaldo", r"anfangsbestand", r"saldovortrag", r"vortrag",
                  r"[üu]bertrag", r"solde\s+(?:initial|d'ouverture|d[ée]but|pr[ée]c[ée]dent|report[ée])",
                  r"report\s+[àa]\s+nouveau", r"saldo\s+(?:iniziale|inicial|anterior|precedente|di\s+apertura)",
                  r"beginsaldo", r"openingssaldo", r"saldo\s+begin"])
CLOSING = _label([r"closing\s+balance", r"balance\s+(?:carried\s+forward|c/?f(?:wd)?)", r"carried\s+forward",
                  r"c/f", r"c/fwd", r"ending\s+balance", r"end(?:ing)?\s+balance", r"new\s+balance",
                  r"final\s+balance", r"endsaldo", r"schlusssaldo", r"schlussbestand",
                  r"solde\s+(?:final|de\s+cl[ôo]ture|[àa]\s+reporter)", r"[àa]\s+reporter",
                  r"saldo\s+(?:finale|final|di\s+chiusura)", r"eindsaldo", r"slotsaldo",
                  r"closing\s+(?:float|cash|position)", r"(?:cash|balance)\s+at\s+(?:the\s+)?end\b",
                  # a bank reconciliation's statement balance after its adjustments
                  r"adjusted\s+(?:bank\s+|book\s+|cash\s+book\s+|statement\s+)?balance",
                  r"bereinigter\s+(?:bank)?saldo", r"solde\s+(?:bancaire\s+)?(?:rectifi|ajust)[ée]e?"])
# "Balance at 31/03/2026", "Saldo 31.03.2026": a balance on a date, opening
# before the lines and closing after them.
BALANCE_AT = _label([r"balance\s+(?:at|as\s+at|as\s+of|on)(?=\s+\d)", r"saldo(?:\s+(?:per|zum|al|au))?(?=\s+\d)",
                     r"solde\s+(?:au|du)(?=\s+\d)",
                     # "Balance as per bank statement", "Balance per cash book": a balance by its source
                     r"balance\s+(?:as\s+)?per\b", r"saldo\s+(?:laut|lt\.|gem[äa]ß|volgens|seg[úu]n)\b",
                     r"solde\s+(?:selon|d'apr[èe]s)\b"])
TOTAL = _label([r"totals?", r"totales", r"totali", r"sum", r"summe", r"合計", r"合计", r"gesamt(?:betrag|summe)?", r"totale", r"totaal", r"suma",
                r"sumas", r"razem", r"og[óo][łl]em", r"summa", r"totalt", r"i\s+alt", r"yhteens[äa]", r"celkem",
                r"reimbursable", r"(?:net\s+|amount\s+)?payable", r"amount\s+reimbursable",
                r"somme", r"som", r"importe\s+total", r"montant\s+total", r"rechnungsbetrag", r"endbetrag",
                r"amount\s+due", r"balance\s+due", r"total\s+due", r"invoice\s+total", r"total\s+ttc",
                r"total\s+[àa]\s+payer", r"net\s+[àa]\s+payer", r"zu\s+zahlen", r"te\s+betalen"])
# What is left of receipts after payments ("Net cash movement", "Surplus/(deficit)"):
# worked out from the lines, never one of them.
NET_MOVEMENT = _label([r"net\s+(?:cash\s+)?(?:movement|change|flow|increase|decrease)(?:\s*/\s*\(?(?:increase|decrease)\)?)?(?:\s+in\s+cash)?",
                       r"net\s+cash\s+(?:in|out)?flow", r"surplus\s*/?\s*\(?deficit\)?", r"surplus",
                       r"[üu]berschuss(?:\s*/\s*\(?(?:fehlbetrag|defizit|unterdeckung)\)?)?",
                       r"[üu]ber-?\s*/\s*unterdeckung", r"exc[ée]dent(?:\s*/\s*\(?d[ée]ficit\)?)?",
                       r"super[áa]vit(?:\s*/\s*\(?d[ée]ficit\)?)?",
                       r"saldo\s+(?:der\s+)?(?:periode|monat\w*|woche)", r"net(?:to)?[\s-]?ver[äa]nderung\w*"])
CARRIED = re.compile(r"\b(?:[bc]/[fd]|brought|carried|vortrag|report)\b", re.I)  # a surplus carried is a balance
ADJUSTMENT = _label([r"discounts?", r"rebates?", r"less\s+discount", r"less\b", r"rabatt", r"skonto", r"remise", r"escompte",
                     r"sconto", r"descuento", r"korting", r"shipping", r"carriage", r"freight", r"delivery",
                     r"postage", r"handling", r"surcharge", r"charges?", r"fees?", r"versand(?:kosten)?",
                     r"fracht", r"frais\s+de\s+port", r"port", r"trasporto", r"env[íi]o", r"verzendkosten",
                     r"round(?:ing)?", r"rundung\w*", r"arrondi\w*", r"redondeo"])
# "Overhead at 25% of eligible direct costs excluding subcontracting": a
# claim's indirect costs, charged on top of its lines, with the basis spelt out.
OVERHEAD = re.compile(r"^\s*(?:overheads?|indirect\s+costs?|gemeinkosten(?:zuschlag)?|frais\s+g[ée]n[ée]raux|"
                      r"co[sû]ts?\s+indirects?|costes?\s+indirectos|spese\s+generali|costi\s+indiretti|"
                      r"overheadkosten|indirecte\s+kosten)\b.{0,90}$", re.I | re.S)
_FIRST_WORDS.extend(["overhead", "indirect", "gemeinkosten", "frais", "co[sû]ts?", "costes?", "spese", "costi",
                     "indirecte"])
# "Total" followed by a party's name ("Total Energies") is not a total's
# label: after "total" only a qualifier, a currency, a period or a column's
# name may follow.
_TOTAL_QUALIFIED = re.compile(
    r"^\s*(?:grand\s+|invoice\s+|net\s+|gross\s+)?totals?\s*(?:$|[:(\-–—]|(?:due|amount|payable|invoiced|owing|"
    r"outstanding|incl\w*|excl\w*|inc|ex|for|of|in|to|this|before|after|net|gross|debits?|credits?|"
    r"receipts?|payments?|paid|sales|purchases|expenses?|income|all|factura|facture|fattura|factuur|invoice|"
    r"general|g[ée]n[ée]ral|to\s+pay|payable|ttc|ht|claim\w*|(?-i:[A-Z]{3})|\d{4}|q[1-4]|"
    r"jan\w*|feb\w*|mar\w*|apr\w*|may|jun\w*|jul\w*|aug\w*|sep\w*|oct\w*|nov\w*|dec\w*)\b)", re.I)
# An SAP list marks its totals with stars alone: "*" closes a group, "**"
# and "***" the list.
STARS = re.compile(r"^\s*(\*{1,3})\s*$")
_FIRST_WORDS.extend([r"\*", "total", "plus", "add", "zzgl", r"\+", "vat", "gst", "hst", "pst", "qst", "iva", "tva", "mwst",
                     "ust", "btw", "igic", "cgst", "sgst", "igst", "utgst", "sales", "tax", "umsatzsteuer",
                     "mehrwertsteuer", "imposta", "impuesto", "moms", "mva", "alv", "dph", "[áa]fa", "kdv", "ddv", "pdv",
                     "pvm", "veroton", "netto", "summa", "celkem"])
# One look tells whether a text can be a label at all: a register's lines
# are passed over by it.
MAYBE_LABEL = re.compile(r"^\s*(?:%s)" % "|".join(_FIRST_WORDS), re.I)
# Over lowered texts joined by line breaks: a label's words are spaced by
# blanks only here, or "Invoice" followed by "Total credits" reads as one
# "invoice total" and hides the next text.
MAYBE_LABEL_LINE = re.compile(r"^[ \t]*(?:%s)" % "|".join(
    w.replace(r"[\s-]", r"[ \t-]").replace(r"\s", r"[ \t]") for w in _FIRST_WORDS), re.M)
# A tax label may carry a rate: "VAT 20%", "IVA (21 %)", "GST @ 18%".
RATE_IN_LABEL = re.compile(r"(\d{1,2}(?:[.,]\d{1,2})?)\s*%")
HEADER_WORDS = re.compile(r"[a-zà-ÿ]", re.I)

LINE_ROLE = "line"
ROLE_ORDER = ("grand_total", "closing", "opening", "subtotal", "tax", "total", "adjustment")


# "East subtotal", "Vertrieb Summe": a group's name before the word. Taken
# as a label only on a row that holds nothing else but figures.
TRAILING = re.compile(r"^\s*[^\W\d][\w .&'/-]{0,30}?\s+(sub[\s-]?totals?|zwischensumme|sous[\s-]?totals?|subtotale|"
                      r"subtotaal|totals?|summe|gesamt|totale|totaal)\s*:?\s*$", re.I)


TRAILING_LINE = re.compile(r"(?:total|totals|summe|gesamt|totale|totaal)[ \t:]*$", re.M)  # over lowered text


def trailing_role(text):
    m = TRAILING.match(text)
    if not m:
        return None
    word = m.group(1).lower()
    return "subtotal" if word.startswith(("sub", "zwischen", "sous")) else "total"


def label_role(text):
    """The summary role a single cell's text names, or None."""
    s = text.strip()
    if s and OVERHEAD.match(s):
        return "adjustment"
    if not s or len(s) > 60 or s[0].isdigit() or not MAYBE_LABEL.match(s):
        return None
    stars = STARS.match(s)
    if stars:
        return "subtotal" if len(stars.group(1)) == 1 else "grand_total"
    if GRAND_TOTAL.match(s):
        return "grand_total"
    if CLOSING.match(s):
        return "closing"
    if OPENING.match(s):
        return "opening"
    if SUBTOTAL.match(s):
        return "subtotal"
    if BALANCE_AT.match(s):
        return "balance_at"
    if TAX.match(s) and not re.search(r"[/#]\s*\d|\d[-/]\d", s):
        return "tax"
    if NET_MOVEMENT.match(s) and not CARRIED.search(s):
        return "net"
    if TOTAL.match(s):
        first = s.split(None, 1)[0].lower().rstrip(":")
        if first in ("total", "totals") and not _TOTAL_QUALIFIED.match(s):
            return None
        return "total"
    if ADJUSTMENT.match(s):
        return "adjustment"
    return None


# -- what a column's header says -----------------------------------------------

H_DEBIT = re.compile(r"debit|^dr\.?$|\bsoll\b|d[ée]bit|\bdare\b|\bdebe\b|paid\s+out|money\s+out|withdrawals?|"
                     r"ausgang|belastung|uitgaven|\bcargos?\b", re.I)
H_CREDIT = re.compile(r"credit|^cr\.?$|\bhaben\b|cr[ée]dit|\bavere\b|\bhaber\b|paid\s+in|money\s+in|deposits?|"
                      r"eingang|gutschrift|ontvangsten|\babonos?\b", re.I)
H_BALANCE = re.compile(r"balance|\bsaldo\b|\bsolde\b|kontostand|\bsaldi\b", re.I)
# "TVA 20 %", "IVA 22% €", "CGST": a tax's amount, whatever rate its header names.
_TAX_WORDS = r"ipi|icms|vat|gst|cgst|sgst|igst|hst|pst|qst|iva|tva|mwst|ust|btw|tax|steuer|moms|mva|alv|dph|[áa]fa|kdv|ddv|pdv|pvm"
TAX_RATE_HEADER = re.compile(r"^\s*(?:%s)\.?\s*%%\s*$" % _TAX_WORDS, re.I)
H_TAX = re.compile(r"\b(%s)\b" % _TAX_WORDS, re.I)
# A date by which something is to be paid, not the date the document bears:
# a period asked of a register means its own date unless the question says "due".
DUE_DATE_HEADER = re.compile(r"\bdue\b|\bpayable\b|f[äa]llig|[ée]ch[ée]ance|vencimiento|scadenza|vervaldatum|"
                             r"f[öo]rfallo|forfald|\bmaturity\b|\bzahlungsziel\b|\bterm[ií]n\s+splatnosti|splatnost", re.I)


def is_due_date(name):
    return bool(DUE_DATE_HEADER.search(name or ""))
H_PERCENT = re.compile(r"%|percent|\bpct\b|\bmargin\b|\bshare\b|anteil|taux|\bratio\b", re.I)
H_RATE = re.compile(r"\brate\b|\btax\s*rate|vat\s*rate|\bsatz\b|steuersatz|\btaux\b|\btipo\b|\baliquota\b|"
                    r"税率", re.I)
H_QTY = re.compile(r"\bqty\b|quantity|\bunits?\b|\bhours\b|\bhrs\b|menge|anzahl|quantit[ée]|cantidad|quantit[àa]|"
                   r"aantal|\bpcs\b|\bcount\b|m[äa][äa]r[äa]|\bantal\b|m[äa]ngd|mno[žz]stv[íi]|ilo[śs][ćc]", re.I)
H_PRICE = re.compile(r"unit\s*(price|cost)|\bprice\b|einzelpreis|prix\s+unitaire|precio|prezzo|stukprijs|hinta\b|"
                     r"[àá]-?\s*pris|\bstykpris|\bstyckpris|enhetspris|\bcena\b", re.I)
H_CODE = re.compile(r"account|\bacct\b|\ba/c\b|\bgl\b|nominal|ledger\s*code|\bcode\b|cost\s*cent(re|er)|"
                    r"konto|compte|cuenta|conto|rekening|\bdept\b|department|\bsku\b|\bzip\b|postcode|"
                    r"\bpostal\b|\byear\b|\bfy\b|\bperiod\b|\bmonth\b|\bweek\b|\bday\b|\bphone\b|\bref\b|"
                    r"\bno\.?\b|\bnumber\b|\bnum\b|\bnr\.?\b|nro\.?\s*$|\bn[°º]|\bid\b|#|\bch(?:eque|eck|q)s?\b|"
                    r"^\s*(box|feld|kennzahl|kz|casilla|rigo|vak|rubrique)\s*$|"  # a form's boxes
                    # what names a document by its number: "Reference", "Supplier invoice", "Beleg"
                    r"reference|\b(?:invoice|rechnung|factura|facture|fattura|factuur)\s*$|voucher|\bbeleg\b|"
                    r"\bbilag|\bverifikat|\btosite|\bfolio\b|\bdocumento?\b|"
                    # a party's account number: "Kreditor" 70010, "Customer" 10442, "Kundennr"
                    r"kreditor|debitor|\bvendor\b|\bsupplier\b|\bcustomer\b|\bclient\b|lieferant|\bkunde\b|"
                    r"fournisseur|proveedor|fornitore|leverancier|"
                    r"(?:nr|nummer)\.?\s*$", re.I)
H_ACCOUNT = re.compile(r"account|\bacct\b|\ba/c\b|\bgl\b|nominal|cost\s*cent|konto|compte|cuenta|conto|"
                       r"rekening|\bdept\b|department|\bsku\b|\byear\b|\bfy\b|\bperiod\b|\bmonth\b", re.I)
H_ID = re.compile(r"invoice|numero|n[úu]mero|nummer|\binv\b|reference|\bref\b|voucher|receipt|document|\bdoc\b|transaction\s*(id|no)|"
                  r"\btxn\b|\bpo\b|order|\bid\b|number|\bno\.?\b|#|rechnung|facture|factura|fattura|factuur|"
                  r"beleg|\bbilag|\bverifikat|\btosite|nro\.?\s*$|n[°º]", re.I)
H_CURRENCY = re.compile(r"^\s*(currency|ccy|curr?|currency\s*code|iso|\w{0,5}w[äa]hr(ung)?\.?|devise|moneda|valuta)\s*$",
                        re.I)  # "HWähr": the house currency of an SAP export
H_AMOUNT = re.compile(r"amount|\bamt\b|total|\bnet\b|gross|value|\bsum\b|betrag|montant|importe|importo|bedrag|"
                      r"\bpaid\b|payment|charge|\bfee\b|cost|price|budget|actual|variance|sales|revenue|"
                      r"days|current|\d+\s*[-–]\s*\d+|over\s+\d+|\d+\+", re.I)


@dataclass
class Column:
    index: int
    name: str
    key: str
    type: str = "text"
    role: str = "text"
    currency: str | None = None
    exponent: int | None = None
    reading: dict = field(default_factory=dict)
    evidence: list = field(default_factory=list)


@dataclass
class Row:
    source_row: int
    role: str = "line"
    label: str = ""
    cells: list = field(default_factory=list)
    confirmed: bool | None = None  # a stated row's figures equal what they state (None: nothing to test)
    sign: int = 1  # -1 for a line written unsigned whose running balance falls: money out


class Rows:
    """The rows of a typed table, kept by column: a register's quarter of a
    million lines cost a reference per cell, not an object per row.
    `rows[k]` (or iterating) gives a `Row`, made when asked; the roles,
    labels, signs and confirmations of the few rows that are not plain
    lines are kept apart, by row index."""

    def __init__(self, numbers, columns):
        self.numbers = numbers      # source row number of each row
        self.columns = columns      # typed cells, one list per column
        self.roles = {}             # row index -> role, for rows that are not lines
        self.labels = {}            # row index -> the summary label found
        self.confirmed = {}         # row index -> whether its stated figures agree
        self.signs = {}             # row index -> -1 for money out written unsigned

    def __len__(self):
        return len(self.numbers)

    def __getitem__(self, k):
        if isinstance(k, slice):
            return [self[i] for i in range(*k.indices(len(self)))]
        if k < 0:
            k += len(self)
        return Row(source_row=self.numbers[k], role=self.roles.get(k, "line"), label=self.labels.get(k, ""),
                   cells=[c[k] for c in self.columns], confirmed=self.confirmed.get(k), sign=self.signs.get(k, 1))

    def __iter__(self):
        for k in range(len(self)):
            yield self[k]

    def __eq__(self, other):
        return type(other) is Rows and (list(self.numbers), self.columns, self.roles, self.labels, self.confirmed,
                                        self.signs) == (list(other.numbers), other.columns, other.roles,
                                                        other.labels, other.confirmed, other.signs)

    def role(self, k):
        return self.roles.get(k, "line")


@dataclass
class TypedTable:
    name: str
    document: str
    columns: list
    rows: list
    currency: str | None = None
    page: int | None = None
    notes: list = field(default_factory=list)
    row_currencies: list | None = None  # each row's currency when its rows name their own
    titles: list = field(default_factory=list)  # (source row, text) of the title rows above the header

    def column(self, key_or_role):
        for c in self.columns:
            if c.key == key_or_role or c.role == key_or_role:
                return c
        return None

    def amount_columns(self):
        return [c for c in self.columns if c.type == "amount"]

    def lines(self):
        return [r for r in self.rows if r.role == "line"]


# -- dates -----------------------------------------------------------------------

_DMY_LIKE = re.compile(r"^\s*(\d{1,2})([/.\-])(\d{1,2})\2(\d{4}|\d{2})(?:[ T]\d{1,2}:\d{2}(?::\d{2})?)?\s*$")
_YMD = re.compile(r"^\s*(\d{4})([/.\-])(\d{1,2})\2(\d{1,2})(?:[ T]\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?Z?)?\s*$")
_MONTHS = {}
for _i, _names in enumerate((
        "jan january janvier januar jänner enero gennaio januari ene gen",
        "feb february février fevrier februar febrero febbraio februari fév fev",
        "mar march mars märz maerz marzo maart mär",
        "apr april avril abril aprile avr abr",
        "may mai mayo maggio mei mag",
        "jun june juin juni junio giugno",
        "jul july juillet juli julio luglio juil lug",
        "aug august août aout agosto augustus ago aoû",
        "sep sept september septembre septiembre settembre set",
        "oct october octobre oktober octubre ottobre okt ott",
        "nov november novembre noviembre",
        "dec december décembre decembre dezember diciembre dicembre dez dic"), start=1):
    for _n in _names.split():
        _MONTHS[_n] = _i
MONTH_NAMES = _MONTHS  # month names of the languages the readers serve, by month number
_NAMED = re.compile(r"^\s*(\d{1,2})\.?[ \-]([^\W\d_]{3,10})\.?[ \-,]+(\d{4})\s*$|"
                    r"^\s*([^\W\d_]{3,10})\.?[ \-](\d{1,2}),?[ \-]+(\d{4})\s*$")


def _year(y):
    y = int(y)
    return y + 2000 if y < 100 and len(str(y)) <= 2 else y


def date_shape(text):
    """("ymd", date) / ("named", date) for values that read one way only;
    ("ab", (a, b, year, sep)) for day-month pairs whose order the column
    decides; None when the text is not a date."""
    s = text.strip()
    if not s or len(s) > 25:
        return None
    m = _YMD.match(s)
    if m:
        try:
            return "ymd", date(int(m.group(1)), int(m.group(3)), int(m.group(4)))
        except ValueError:
            return None
    m = _DMY_LIKE.match(s)
    if m:
        a, b = int(m.group(1)), int(m.group(3))
        if len(m.group(4)) == 2 and m.group(2) == "-":
            return None  # "12-03-25" is as likely a code as a date
        return "ab", (a, b, _year(m.group(4)), m.group(2))
    m = _NAMED.match(s)
    if m:
        if m.group(1):
            d, mon, y = m.group(1), m.group(2), m.group(3)
        else:
            mon, d, y = m.group(4), m.group(5), m.group(6)
        month = _MONTHS.get(mon.lower()) or _MONTHS.get(mon.lower()[:3])
        if month is None:
            return None
        try:
            return "named", date(int(y), month, int(d))
        except ValueError:
            return None
    return None


H_DATE = re.compile(r"date|datum|fecha|\bdata\b|\bdatu\b|buchungstag|valuta|\bbooked\b|\bposted\b", re.I)
_COMPACT = re.compile(r"^\s*((?:19|20)\d\d)(\d\d)(\d\d)\s*$")


def _compact_dates(name, head, distinct):
    """A bank's export writes its dates as 20260302: eight digits under a
    header that names a date, every one of them a real date, are dates
    (year, month, day), never amounts. Eight digits elsewhere are left to
    be numbers: an invoice number 20260115 is no date."""
    if not head or not H_DATE.search(name) or not all(_COMPACT.match(v) for v in head):
        return None
    shapes = {}
    for v in distinct():
        m = _COMPACT.match(v) if v else None
        if v and not m:
            return None
        if m:
            try:
                shapes[v] = ("ymd", date(int(m.group(1)), int(m.group(2)), int(m.group(3))))
            except ValueError:
                return None
    return shapes


def decide_order(pairs):
    """The day/month order of a column from all its (a, b, year, sep)
    values: "DMY" when some first number cannot be a month, "MDY" when some
    second cannot, "conflict" when both happen, None when nothing tells."""
    first_gt = any(a > 12 for a, b, _, _ in pairs)
    second_gt = any(b > 12 for a, b, _, _ in pairs)
    if first_gt and second_gt:
        return "conflict"
    if first_gt:
        return "DMY"
    if second_gt:
        return "MDY"
    return None


def _make_date(a, b, y, order):
    day, month = (a, b) if order == "DMY" else (b, a)
    try:
        return date(y, month, day)
    except ValueError:
        return None


# -- building --------------------------------------------------------------------

# The rows at each end of a table whose cells decide its number formats.
FORMAT_SAMPLE_ROWS = 1000


def column_formats(table):
    """Per-column number formats; a column that could be read either way
    takes the convention the document's other columns settle, if any. The
    first and the last rows are read: a total at the foot often shows the
    decimals the lines above it leave out."""
    ends = len(table.rows) > 2 * FORMAT_SAMPLE_ROWS
    formats = []
    for j in range(len(table.columns)):
        cells = table.column(j)
        sample = cells[:FORMAT_SAMPLE_ROWS] + cells[-FORMAT_SAMPLE_ROWS:] if ends else cells
        formats.append(money.column_format([c for c in sample if c.strip()], money.header_currency(table.columns[j])))
    settled = {f.decimal for j, f in enumerate(formats) if f.decimal is not None and not f.ambiguous
               and not f.conflict and _has_separator(table, j)}
    for f in formats:
        if f.decimal is None and f.ambiguous and len(settled) == 1:
            f.decimal = next(iter(settled))
    return formats


def _has_separator(table, j):
    """Did the column's own values show a decimal mark or grouping (not
    only bare digits)?"""
    for r in table.rows[:FORMAT_SAMPLE_ROWS]:
        if j < len(r) and ("," in r[j] or "." in r[j]):
            return True
    return False



class _ColumnView:
    """One column of a readers' table as the model's typing looks at it.
    Each thing known of it is found once, by whichever look needs it
    first, and what one look finds spares another its scan: the distinct
    texts (the reading's own pool, when it kept one) and the texts' shapes
    joined (`_Shaped`, when the column is searched) each tell whether the
    column holds a blank, and so does reading its figures straight to
    minor units (`learn_blank`)."""

    def __init__(self, cells, distinct=None):
        self.cells = cells
        self._distinct = distinct
        self._shaped = None
        self._blank = None
        self._filled = None

    def distinct(self):
        """The set of its texts (a blank among them does not count as one)."""
        if self._distinct is None:
            self._distinct = set(self.cells)
        return self._distinct

    def texts(self):
        """Its distinct texts when known, else all of them with their
        shapes: a set is not made only to be searched."""
        if self._distinct is not None:
            return self._distinct
        if self._shaped is None:
            self._shaped = _Shaped(self.cells)
        return self._shaped

    def blank(self):
        """Whether some cell is blank."""
        if self._blank is None:
            if self._distinct is not None:
                self._blank = "" in self._distinct
            elif self._shaped is not None and self._shaped.uniform is not None:
                self._blank = False  # every text has one shape, and it is not blank
            else:
                self._blank = "" in self.cells
        return self._blank

    def learn_blank(self, blank):
        self._blank = blank

    def filled(self):
        """The cells that are not blank."""
        if self._filled is None:
            self._filled = list(filter(None, self.cells)) if self.blank() else self.cells
        return self._filled

    def head(self, count):
        """The first `count` cells that are not blank."""
        if self._filled is not None or self._blank is False:
            return self.filled()[:count]
        return list(itertools.islice(filter(None, self.cells), count))

    def forget_shapes(self):
        """The shapes are let go once searched; what they told is kept."""
        if self._shaped is not None:
            self.blank()
            self._shaped = None

    def forget_values(self):
        """The cells without their blanks are let go once the column is typed."""
        self._filled = None


def _type_column(j, name, view, fmt, header_ccy, full=True):
    """A column's type, role and reading from its header and all of its
    values (the rows' roles are not known yet: a total's label is text in
    a column whose other cells are identifiers, and it does not outvote
    them). `view` is the column's `_ColumnView`; its cells are all of the
    table's rows when `full`. What the view does not know yet (the distinct
    texts, whether a cell is blank) is found only if needed."""
    col = Column(index=j, name=name, key="c%d" % j)
    cells = view.cells
    head = view.head(200)
    if not head:
        col.evidence.append("no values")
        # A ledger of receivables only leaves its debit column empty: the
        # header still says which side the column is.
        side = "debit" if H_DEBIT.search(name) else "credit" if H_CREDIT.search(name) else None
        if side and not (H_DEBIT.search(name) and H_CREDIT.search(name)):
            col.type, col.role = "amount", side
            col.evidence.append("header “%s” names the %s side" % (name, side))
        return col, None
    distinct = view.distinct
    if H_CURRENCY.match(name):
        values = view.filled()
        n = len(values)
        codes = {money.code_of(v) for v in distinct() if v}
        if len(codes - {""}) and sum(1 for v in values if money.code_of(v)) >= 0.8 * n:
            col.type, col.role = "text", "currency"
            col.evidence.append("header “%s” and currency codes in its cells" % name)
            return col, None
    # Dates: every value that reads as a date, in the order the column decides.
    # Dates and percentages are tried on the first values before all of
    # them, so a column of identifiers is not looked through (nor counted
    # for blanks) value by value: fewer than half of its first values
    # leave it short of four in five of all of them.
    compact = _compact_dates(name, head, distinct)
    dated = len(head) if compact else sum(1 for v in head if date_shape(v) is not None)
    if dated >= 0.5 * len(head):
        values = view.filled()
        n = len(values)
        shapes = compact or {v: date_shape(v) for v in distinct() if v}
        undated = {v for v, shape in shapes.items() if shape is None}
        dated = n - sum(map(undated.__contains__, values)) if undated else n
        if dated >= 0.8 * n:
            col.type, col.role = "date", "date"
            pairs = [shape[1] for shape in shapes.values() if shape is not None and shape[0] == "ab"]
            order = decide_order(pairs)
            col.reading["date_order"] = order
            col.reading["date_pairs"] = bool(pairs)
            seps = {p[3] for p in pairs}
            if pairs:
                if order in ("DMY", "MDY"):
                    col.evidence.append("day/month order %s: a value such as “%s” can be read only that way" % (
                        order, next(v for v in values if shapes[v] and shapes[v][0] == "ab" and
                                    (shapes[v][1][0] > 12 if order == "DMY" else shapes[v][1][1] > 12))))
                elif order == "conflict":
                    col.evidence.append("day/month order contradicts itself within the column")
            col.reading["date_separators"] = "".join(sorted(seps))
            col.evidence.append("%d of %d values read as dates" % (dated, n))
            return col, shapes
    # Numbers: the column's own format; percentages apart.
    pct = sum(1 for v in head if v.rstrip().endswith("%"))
    if pct >= 0.5 * len(head):
        values = view.filled()
        if sum(1 for v in values if v.rstrip().endswith("%")) >= 0.8 * len(values):
            col.type, col.role = "percent", "percent"
            col.reading["decimal"] = fmt.decimal if fmt.usable else None
            col.evidence.append("values written with %")
            return col, None
    numeric = 0
    decimals = 0
    places = 0
    whole_width = set()
    if fmt.usable:
        # What a value says about decimals depends only on where its digits
        # stand: each shape ("9,999.99") is looked at once.
        head_got = money.read_column(head, fmt.decimal)
        got = []
        plain = None
        if len(head_got) - head_got.count(None) >= 0.5 * len(head) and full:
            # A column of plain figures goes straight to integers; `build`
            # takes them as its cells. Reading them tells whether a cell is
            # blank.
            plain = money.plain_minor_units(cells, fmt.decimal)
            if plain is not None:
                view.learn_blank(plain.blank)
        values = view.filled()
        n = len(values)
        if plain is not None:
            col.reading["_minor"] = plain  # taken back by `build`, never kept
            got = values
        elif len(head_got) - head_got.count(None) >= 0.5 * len(head):
            if full:
                # The whole column, row for row, is what `build` types its cells from.
                read = money.read_amounts(cells, fmt.decimal)
                col.reading["_read"] = read  # taken back by `build`, never kept
                got = read.numbers if len(values) == len(cells) else [
                    v for v, cell in zip(read.numbers, cells) if cell]
            else:
                got = money.read_amounts(values, fmt.decimal).numbers
        # A column read whole as plain figures holds nothing else.
        numeric = len(got) if plain is not None else len(got) - got.count(None)
        if plain is not None and plain.places:
            # Read whole as plain figures with places: every value shows
            # them, and none is a bare whole number.
            decimals, places = numeric, plain.places
        elif got:
            # A long column's shapes are taken from its head and foot;
            # `build` checks that its minor units lose nothing all the same.
            sample = values if len(values) <= SAMPLE_SHAPES else \
                values[:SAMPLE_SHAPES] + values[-SAMPLE_SHAPES // 4:]
            counts = collections.Counter(_shapes(sample))
            if len(sample) < len(values):
                counts = {shape: count * len(values) / len(sample) for shape, count in counts.items()}
            for shape, count in counts.items():
                c = money.split_cell(shape)
                if c is None:
                    continue
                if fmt.decimal in c.core and c.core.rpartition(fmt.decimal)[2].isdigit() and \
                        (fmt.decimal == "," or "." in c.core):
                    decimals += count
                    places = max(places, len(c.core.rpartition(fmt.decimal)[2]))
                if c.core.isdigit():
                    whole_width.add(len(c.core))
    else:
        values = view.filled()
        n = len(values)
        if fmt.conflict or fmt.ambiguous:
            numeric = sum(1 for v in values if money.split_cell(v) is not None)
    if numeric < 0.8 * n or not numeric:
        return _type_text(col, values, name, distinct), None
    if not fmt.usable:
        col.type, col.role = "number", "amount"
        col.reading["decimal"] = None
        if fmt.conflict:
            col.reading["mixed"] = fmt.conflict
            col.evidence.append("numbers written in two conventions (%s): never read" % fmt.conflict)
        else:
            col.reading["ambiguous"] = fmt.ambiguous
            col.evidence.append("“%s” reads either way and nothing settles it: never read" % fmt.ambiguous)
        return col, None
    col.reading["decimal"] = fmt.decimal
    col.reading["group"] = "." if fmt.decimal == "," else ","
    col.reading["places"] = places
    if fmt.currencies:
        col.reading["marks"] = sorted(fmt.currencies)  # currencies its cells name
    named_money = H_DEBIT.search(name) or H_CREDIT.search(name) or H_BALANCE.search(name) or \
        H_AMOUNT.search(name) or H_TAX.search(name)
    # "Base imponible 21%": figures at a rate the header states, written
    # with decimals and no "%", are money, not percentages.
    at_rate = RATE_IN_LABEL.search(name) and places and not pct
    if H_PERCENT.search(name) and not H_TAX.search(name) and not header_ccy and not fmt.currencies and not at_rate:
        col.type, col.role = "percent", "percent"
        col.evidence.append("header “%s” names a percentage" % name)
        return col, None
    # "ALV %", "VAT %", "MwSt.-Satz": a tax's rate, a figure per line that is no money.
    if H_RATE.search(name) and not H_PRICE.search(name) or TAX_RATE_HEADER.match(name):
        col.type, col.role = "percent", "rate"
        col.evidence.append("header “%s” names a rate" % name)
        return col, None
    if H_QTY.search(name) and not named_money:
        col.type, col.role = "number", "quantity"
        col.evidence.append("header “%s” names a quantity" % name)
        return col, None
    # Whole numbers under a header that names an account, a code, a period
    # or a number are codes: 6100 is an account, not an amount.
    all_whole = decimals == 0 and not fmt.currencies and len(whole_width) >= 1
    if all_whole and H_CODE.search(name) and not named_money:
        col.type = "code"
        col.role = "category" if H_ACCOUNT.search(name) or _count(distinct()) < 0.8 * n or n < 3 else \
            "identifier"
        col.evidence.append("whole numbers under “%s”: codes, never added" % name)
        return col, None
    col.type = "amount"
    if H_DEBIT.search(name) and not H_CREDIT.search(name):
        col.role = "debit"
    elif H_CREDIT.search(name) and not H_DEBIT.search(name):
        col.role = "credit"
    elif H_BALANCE.search(name):
        col.role = "balance"
    elif H_PRICE.search(name):
        col.role = "rate"
    else:
        col.role = "amount"
    ccys = fmt.currencies
    col.currency = header_ccy or (next(iter(ccys)) if len(ccys) == 1 else None)
    col.evidence.append("%d of %d values are numbers with decimal %s%s" % (
        numeric, n, "comma" if fmt.decimal == "," else "point",
        "; header “%s”" % name if named_money else ""))
    return col, None


def _shapes(texts):
    """Each text's shape (`money.SHAPE`), from one pass over them joined."""
    shapes = "\n".join(texts).translate(money.SHAPE).split("\n")
    if len(shapes) != len(texts):  # a text with a line break of its own
        shapes = [t.translate(money.SHAPE) for t in texts]
    return shapes


def _count(texts):
    """How many of a set of texts are not blank."""
    return len(texts) - ("" in texts)


_DIGIT = re.compile(r"\d")


def _type_text(col, values, name, distinct):
    """`distinct()` gives the set of the column's texts."""
    n = len(values)
    idlike = sum(1 for v in values[:1000] if len(v) <= 30 and _DIGIT.search(v))
    if H_ID.search(name) and idlike >= 0.6 * min(n, 1000) and _distinct_reach(values, 0.6 * n, distinct):
        col.role = "identifier"
        col.type = "code"
        col.evidence.append("header “%s” and distinct values" % name)
    elif n >= 4 and _count(distinct()) <= max(2, 0.5 * n) and max(map(len, values[:1000])) <= 40:
        col.role = "category"
        col.evidence.append("%d distinct values over %d rows" % (_count(distinct()), n))
    else:
        col.evidence.append("free text")
    return col


def _distinct_reach(values, least, distinct):
    """Do `values` (no blank among them) hold at least `least` distinct
    texts? A column of identifiers settles it on its first values, all
    different: only as many as are needed are looked at, and when they
    run in order (a register sorted by its numbers) by comparing each with
    the next, none hashed. Otherwise the whole set (`distinct()`) decides."""
    head = values[:math.ceil(least)]
    if len(head) >= least:
        if all(map(operator.lt, head, itertools.islice(head, 1, None))) or \
                all(map(operator.gt, head, itertools.islice(head, 1, None))) or len(set(head)) >= least:
            return True
    return _count(distinct()) >= least


class _Shaped:
    """A column's texts with their shapes (`money.SHAPE`: every digit a 9),
    joined one per line, made once for the several searches over one
    column. `uniform` is the one shape of every text, when they share one
    (a quarter of a million identifiers written "INV-99999999"); else
    `joined` holds the shapes, or None when a text holds a line break of
    its own."""

    def __init__(self, texts):
        self.texts = texts if isinstance(texts, list) else list(texts)
        self.joined = self.uniform = self._split = None
        n = len(self.texts)
        if not n:
            return
        # The shapes are made a block of texts at a time, each compared
        # with the first shape written as many times: one shape throughout
        # is told without a text looked at alone, it leaves no room for a
        # blank or a line break inside a text, and the blocks' shapes are
        # joined only when some differ.
        first = self.texts[0].translate(money.SHAPE)
        unit = first + "\n"
        whole = unit * (SHAPE_BLOCK - 1) + first
        uniform = bool(first) and "\n" not in first
        blocks = []
        for k in range(0, n, SHAPE_BLOCK):
            texts = self.texts[k:k + SHAPE_BLOCK]
            shapes = "\n".join(texts).translate(money.SHAPE)
            if uniform and shapes != (whole if len(texts) == SHAPE_BLOCK else unit * (len(texts) - 1) + first):
                uniform = False
            blocks.append(shapes)
        if uniform:
            self.uniform = first
            return
        shapes = "\n".join(blocks)
        del blocks
        if shapes.count("\n") == n - 1:
            self.joined = shapes

    def split(self):
        """Each text's shape, in the texts' order."""
        if self._split is None:
            self._split = self.joined.split("\n")
        return self._split


def _present(texts, wanted):
    """Which of a few `wanted` texts `texts` (a set, or a column's
    `_Shaped`) may hold: from a column, those a text has the shape of, each
    cell still to be compared; a column is not hashed cell by cell for
    them."""
    if not isinstance(texts, _Shaped):
        return set(wanted) & texts
    if texts.uniform is not None:
        return {w for w in wanted if w.translate(money.SHAPE) == texts.uniform}
    if texts.joined is None:
        return {w for w in wanted if w in texts.texts}
    lines = "\n%s\n" % texts.joined
    return {w for w in wanted if "\n" not in w and "\n%s\n" % w.translate(money.SHAPE) in lines}


def _matching(texts, pattern):
    """The texts a line-anchored lower-case pattern finds. The pattern must
    not tell one digit from another (a label's words hold none): the texts'
    shapes, every digit written as 9, are searched first, in one pass over
    the distinct shapes lowered and joined, and only the texts whose shape
    it finds are taken. A column of a quarter of a million identifiers has
    one shape ("INV-99999999"), so it is neither matched text by text nor
    scanned whole. `texts` may be a column's `_Shaped`."""
    shaped = texts if isinstance(texts, _Shaped) else _Shaped(texts)
    texts = shaped.texts
    if not texts:
        return []
    if shaped.uniform is not None:
        # One shape for the whole column: it alone is searched.
        return list(texts) if _matching_texts([shaped.uniform], pattern) else []
    if shaped.joined is None:  # a text with a line break of its own
        return _matching_texts(texts, pattern)
    shapes = shaped.split()
    found = set(_matching_texts(list(set(shapes)), pattern))
    if not found:
        return []
    return list(itertools.compress(texts, map(found.__contains__, shapes)))


def _matching_texts(texts, pattern):
    """The texts `pattern` finds, searched over them lowered and joined
    (case-insensitive matching costs ten times as much)."""
    if not texts:
        return []
    blob = "\n".join(texts)
    if blob.count("\n") != len(texts) - 1:  # a text with a line break of its own
        return [t for t in texts if pattern.search(t.replace("\n", " ").lower())]
    lowered = blob.lower()
    found = [m.start() for m in pattern.finditer(lowered)]
    if not found:
        return []
    if len(lowered) != len(blob):
        # Lowering lengthened some letter ("İ"): offsets come from each text lowered.
        lows = [t.lower() for t in texts]
        lowered = "\n".join(lows)
        starts = list(itertools.accumulate((len(t) + 1 for t in lows), initial=0))
    else:
        starts = list(itertools.accumulate((len(t) + 1 for t in texts), initial=0))
    return [texts[bisect.bisect_right(starts, at) - 1] for at in found]


SAMPLE_SHAPES = 20000
# Texts shaped in one go: small enough that what a block makes on the way is
# made again in the room the last one left.
SHAPE_BLOCK = 4096


def _numeric_column(cells):
    """Does a column hold figures or dates only (every sampled value led by a
    digit, a sign or a currency mark)? Such a column holds no label."""
    sample = cells[:1000] + cells[-1000:]
    filled = [c for c in sample if c]
    return bool(filled) and sum(1 for c in filled if c[0].isdigit() or c[0] in "-+(.$€£¥₹") >= 0.95 * len(filled)


def _labelled_rows(table, texts):
    """{row index: (role, label, column)} of the rows one of whose cells is
    a summary label, found column by column over each column's texts, each
    once where the reading knows them (a register repeats its parties and
    dates); `texts(j)` gives column j's texts."""
    found = {}
    for j in range(len(table.columns)):
        cells = table.column(j)
        if len(cells) > 2000 and _numeric_column(cells):
            continue
        roles = {}
        for text in _matching(texts(j), MAYBE_LABEL_LINE):
            role = label_role(text)
            if role:
                roles[text] = role
        if not roles:
            continue
        for i, cell in enumerate(cells):
            role = roles.get(cell)
            if role and i not in found:
                found[i] = (role, cell.strip(), j)
    # Group labels are looked for in the first text column only.
    cells = table.column(0) if table.columns else []
    trailing = {text: trailing_role(text) for text in _matching(texts(0) if cells else (), TRAILING_LINE)
                if not label_role(text)}
    trailing = {text: role for text, role in trailing.items() if role}
    if trailing:
        for i, cell in enumerate(cells):
            role = trailing.get(cell)
            if role and i not in found and all(not c or c is cell or money.split_cell(c) is not None
                                               for c in table.rows[i]):
                found[i] = (role, cell.strip(), 0)
    if found:
        _drop_line_rows(table, found)
    return found


def _drop_line_rows(table, found):
    """A line whose description only starts like a label ("Delivery van
    FX21 KLM", "Charges rebilled to client") keeps its place among the
    lines: a row that fills every column its neighbours always fill,
    with texts (an identifier, a date, a category) beyond its label, is a
    line, whatever its description's first word. A summary row leaves
    the line columns blank or holds only figures beside its label."""
    n = len(table.rows)
    lines = n - len(found)
    if lines < 3:
        return
    always = []
    for j in range(len(table.columns)):
        cells = table.column(j)
        blank = cells.count("") - sum(1 for i in found if not cells[i])
        if lines - blank >= 0.95 * lines:
            always.append(j)
    if len(always) < 3:
        return
    for i, (role, label, at) in list(found.items()):
        row = table.rows[i]
        if any(j >= len(row) or not row[j] for j in always):
            continue
        texts = [j for j in always if j != at and money.split_cell(row[j]) is None]
        if len(texts) >= 2:
            del found[i]


def build(doc_name, table, document_decimal=None, other_orders=()):
    """The typed model of one readers' table. `document_decimal` is the
    number convention the document's columns settle, if any; `other_orders`
    the day/month orders its other tables decided."""
    rows = table.rows
    ncols = len(table.columns)
    formats = column_formats(table)
    header_ccys = [money.header_currency(h) for h in table.columns]
    known = getattr(table, "distinct", None) or {}
    views = [_ColumnView(table.column(j), known.get(j)) for j in range(ncols)]
    labelled = _labelled_rows(table, lambda j: views[j].texts())
    # Nor does a header repeated page by page.
    heads = [h.strip().lower() for h in table.columns]
    aside = set(labelled)
    # The ways the first column's header may be written again that its cells hold.
    written = table.columns[0] if ncols else ""
    spellings = _present(views[0].texts(), {written, written.lower(), written.upper(), written.title()}) \
        if ncols else set()
    for view in views:
        view.forget_shapes()
    if len(heads) >= 2 and heads[0]:
        col0 = table.column(0)
        for i, cell in enumerate(col0 if spellings else ()):
            if cell in spellings and [c.strip().lower() for c in table.rows[i][:len(heads)]] == \
                    heads[:len(table.rows[i])]:
                aside.add(i)
    columns, shapes_of = [], {}
    for j, name in enumerate(table.columns):
        view = views[j]
        if aside:
            # A total's label and figures do not vote on what a column is.
            view = _ColumnView([c for i, c in enumerate(view.cells) if i not in aside])
        col, shapes = _type_column(j, name, view, formats[j], header_ccys[j], full=not aside)
        view.forget_values()
        columns.append(col)
        if shapes is not None:
            shapes_of[j] = shapes
    decimal = document_decimal
    if decimal is None:
        decs = {c.reading.get("decimal") for c in columns if c.type == "amount"} - {None}
        decimal = decs.pop() if len(decs) == 1 else None
    notes = []
    # Date order: the column's own values, then the document's other date
    # columns, then the number convention (a decimal comma is written by
    # the day-first world); still undecided, the dates are ambiguous.
    decided = [c.reading["date_order"] for c in columns if c.type == "date" and
               c.reading.get("date_order") in ("DMY", "MDY")]
    decided += [o for o in other_orders if o in ("DMY", "MDY")]
    for c in columns:
        if c.type != "date" or not c.reading.get("date_pairs"):
            continue
        order = c.reading["date_order"]
        if order is None and "." in c.reading.get("date_separators", ""):
            order = "DMY"
            c.evidence.append("dates written with dots are day first")
        if order is None and len(set(decided)) == 1:
            order = decided[0]
            c.evidence.append("day/month order %s taken from the document's other date columns" % order)
        if order is None and decimal == ",":
            order = "DMY"
            c.evidence.append("day/month order DMY taken from the document's decimal comma")
        if order in (None, "conflict"):
            c.reading["date_order"] = "ambiguous"
            notes.append("the dates of “%s” can be read day first or month first and nothing in the document "
                         "settles it, so they are not used to filter by date" % c.name)
        else:
            c.reading["date_order"] = order
    for c in columns:
        c.reading.pop("date_pairs", None)
    # The document's currency: one named by its amount columns, cells or headers.
    ccys = {c.currency for c in columns if c.type == "amount" and c.currency}
    currency = ccys.pop() if len(ccys) == 1 else None
    if currency is None and not ccys:
        # "Amounts in GBP", "Statement: Current Account (GBP)" above the header.
        named = {money.header_currency(text) for _, text in getattr(table, "titles", None) or ()} - {""}
        if len(named) == 1:
            currency = named.pop()
            for c in columns:
                if c.type == "amount" and c.currency is None:
                    c.evidence.append("currency %s named by the title above the table" % currency)
    currency_col = next((c.index for c in columns if c.role == "currency"), None)
    values, plain = {}, {}
    for c in columns:
        read = c.reading.pop("_read", None)
        minor = c.reading.pop("_minor", None)
        if c.type == "amount" and minor is not None:
            plain[c.index] = minor
        elif c.type in ("amount", "number", "percent") and c.reading.get("decimal"):
            values[c.index] = read if read is not None else money.read_amounts(table.column(c.index),
                                                                                c.reading["decimal"])
    for c in columns:
        if c.type != "amount":
            continue
        # Minor units deep enough for every value the column holds (a fuel
        # price to three places keeps them).
        c.exponent = max(exponent_of(c.currency or currency), c.reading.get("places", 0))
    _money_in_and_out(columns)
    # Typed cells, column by column, then into rows.
    typed_cols = []
    whole = set()  # the amount columns known to hold a figure on every row
    for c in columns:
        cells = table.column(c.index)
        if c.index in plain:
            ints, places, blank = plain.pop(c.index)
            if not blank:
                whole.add(c.index)
            if places > c.exponent:
                c.exponent = places
            elif places < c.exponent:
                scale = 10 ** (c.exponent - places)
                ints = [v * scale if v is not None else None for v in ints]
            typed_cols.append(ints)
        elif c.type == "amount" and c.index not in values:
            typed_cols.append([None] * len(cells))  # a side of a ledger left empty
        elif c.type == "amount":
            nums = values[c.index].numbers
            cells_of = _minor_units(nums, c.exponent)
            if cells_of is None:
                # A value with more places than the column's sample showed.
                c.exponent = max(-v.as_tuple().exponent for v in nums if v is not None)
                cells_of = _minor_units(nums, c.exponent)
            typed_cols.append(cells_of)
        elif c.type in ("number", "percent") and c.index in values:
            nums = values[c.index].numbers
            if c.type == "percent":
                typed_cols.append([_percent(cell) if cell else None for cell in cells])
            else:
                typed_cols.append(list(nums))
        elif c.type == "percent":
            typed_cols.append([_percent(cell) if cell else None for cell in cells])
        elif c.type == "number":
            typed_cols.append([None] * len(cells))
        elif c.type == "date":
            # Each distinct text is read once; a blank is no date.
            order = c.reading.get("date_order")
            dates = {}
            shapes = shapes_of[c.index]
            # A row set aside while the column was typed whose label turns out
            # to be a line's ("Postage stamps") keeps its date.
            shapes.update((cells[i], date_shape(cells[i])) for i in aside if cells[i] and cells[i] not in shapes)
            for text, sh in shapes.items():
                if sh is None:
                    continue
                if sh[0] != "ab":
                    dates[text] = sh[1]
                elif order in ("DMY", "MDY"):
                    dates[text] = _make_date(sh[1][0], sh[1][1], sh[1][2], order)
                else:
                    a, b, y, _ = sh[1]
                    dates[text] = _make_date(a, b, y, "DMY") if a == b else None
            typed_cols.append(list(map(dates.get, cells)))
        elif views[c.index].blank():
            typed_cols.append([cell if cell else None for cell in cells])
        else:
            # The reading's own column: neither changes once read.
            typed_cols.append(cells)
    _direction_signs(columns, typed_cols)
    _running_balances(columns, typed_cols)
    _side_marks(columns, typed_cols)
    # A row's currency: its amount cell's own mark, else its currency column.
    row_ccys = None
    marks = [values[c.index].currencies for c in columns if c.type == "amount" and c.index in values
             and values[c.index].currencies is not None]
    if currency_col is not None or marks:
        codes = table.column(currency_col) if currency_col is not None else None
        row_ccys = []
        for i in range(len(rows)):
            got = next((m[i] for m in marks if m[i]), "") or (money.code_of(codes[i]) if codes is not None else "")
            row_ccys.append(got or None)
    header_cells = [h.strip().lower() for h in table.columns]
    amount_idx = [c.index for c in columns if c.type == "amount"]
    out_rows = Rows(table.row_numbers, typed_cols)
    first = views[0]._shaped if views else None
    _row_roles(out_rows, table, labelled, header_cells, amount_idx, columns, spellings, whole,
               first.uniform if first is not None else None)
    del views
    _signs(out_rows, columns)
    t = TypedTable(name=table.name if table.name == doc_name else "%s — %s" % (doc_name, table.name),
                   document=doc_name, columns=columns, rows=out_rows, currency=currency, page=table.page, notes=notes,
                   row_currencies=row_ccys, titles=list(getattr(table, "titles", []) or []))
    stated_figures(t)
    return t


H_IN = re.compile(r"receipts?|\bincome\b|inflows?|einnahmen|recettes|entrate|ingresos|ontvangsten", re.I)
H_OUT = re.compile(r"payments?|expenditures?|outflows?|ausgaben|d[ée]penses|uscite|gastos|uitgaven", re.I)


# A bank export's column that says which way each unsigned amount went:
# "Af"/"Bij", "Debit"/"Credit", "D"/"C", "Soll"/"Haben", "S"/"H".
DIRECTION_OUT = {"af", "debit", "debet", "dr", "d", "db", "soll", "s", "out", "withdrawal", "cargo"}
DIRECTION_IN = {"bij", "credit", "cr", "c", "haben", "h", "in", "deposit", "abono"}
DIRECTION_PAIRS = {("af", "bij"), ("debit", "credit"), ("debet", "credit"), ("dr", "cr"), ("d", "c"), ("db", "cr"),
                   ("soll", "haben"), ("s", "h"), ("out", "in"), ("withdrawal", "deposit"), ("cargo", "abono")}


def _two_words(cells):
    """The two words a column holds, lower-cased, or None when it holds
    other than two. A register's long text columns show a third word
    within a few rows; only a column that may be a pair is looked at whole,
    by its distinct cells."""
    seen = set()
    for v in cells[:64]:
        if v:
            seen.add(str(v).strip().strip(".").lower())
            seen.discard("")
            if len(seen) > 2:
                return None
    words = {str(v).strip().strip(".").lower() for v in set(cells) if v} - {""}
    return words if len(words) == 2 else None


def _direction_signs(columns, typed_cols):
    """One unsigned amount column beside a column holding only a pair of
    direction words ("Af Bij": Af, Bij): the amounts of the lines it marks
    as money out count below zero. The sign is the column's, read once
    here, so every total, filter and match sees the same figure."""
    amounts = [c for c in columns if c.type == "amount" and c.role == "amount"]
    if len(amounts) != 1 or any(c.role in ("debit", "credit") for c in columns):
        return
    a = amounts[0]
    values = typed_cols[a.index]
    for c in columns:
        if c.type != "text" or c.role not in ("category", "text"):
            continue
        cells = typed_cols[c.index]
        words = _two_words(cells)
        if words is None:
            continue
        out = words & DIRECTION_OUT
        into = words & DIRECTION_IN
        if len(out) != 1 or len(into) != 1 or (next(iter(out)), next(iter(into))) not in DIRECTION_PAIRS:
            continue
        if min(map(len, words)) < 2 and not H_SIDE.search(c.name):
            continue  # "S" and "H" under "Size" are sizes: single letters need a header that speaks of sides
        if any(v is not None and v < 0 for v in values):
            return   # already signed
        if _booked_to_accounts(columns, typed_cols):
            return   # a ledger's debits and credits: sides of its accounts, not money out and in (see _side_marks)
        word = next(iter(out))
        typed_cols[a.index] = [-v if v is not None and cell and str(cell).strip().strip(".").lower() == word else v
                               for v, cell in zip(values, cells)]
        c.role = "direction"
        a.evidence.append("signed by “%s”: a line marked “%s” is money out" % (
            c.name, next(str(v).strip() for v in cells if v and str(v).strip().strip(".").lower() == word)))
        return


def _money_in_and_out(columns):
    """A cash book's "Receipts" and "Payments" side by side are money in
    and money out, as "Paid in" and "Paid out" are: credit and debit."""
    debits = [c for c in columns if c.role == "debit"]
    credits = [c for c in columns if c.role == "credit"]
    if debits and credits:
        return
    ins = [c for c in columns if c.type == "amount" and c.role == "amount" and H_IN.search(c.name)]
    outs = [c for c in columns if c.type == "amount" and c.role == "amount" and H_OUT.search(c.name)]
    # A check register's "Payment" beside its "Deposit": one side named by
    # a bank's word, the other by a cash book's.
    if len(credits) == 1 and credits[0].type == "amount" and not debits:
        ins = credits
    if len(debits) == 1 and debits[0].type == "amount" and not credits:
        outs = debits
    if len(ins) == 1 and len(outs) == 1 and ins[0] is not outs[0] and (ins[0].role, outs[0].role) != (
            "credit", "debit"):
        ins[0].role, outs[0].role = "credit", "debit"
        ins[0].evidence.append("money in beside “%s”" % outs[0].name)
        outs[0].evidence.append("money out beside “%s”" % ins[0].name)


# The marks an accounting export writes beside an unsigned amount to say
# which side it is booked on (DATEV's S/H, D/C, DR/CR), by side.
DEBIT_MARKS = frozenset("s d dr db soll debit débit debe dare".split())
CREDIT_MARKS = frozenset("h c cr haben credit crédit haber avere".split())
H_SIDE = re.compile(r"kennzeichen|indicator|\bd\s*/\s*c\b|\bdr\s*/\s*cr\b|\bs\s*/\s*h\b|\bsign\b|\bside\b|"
                    r"soll|haben|debit|credit|\btype\b", re.I)


def _booked_to_accounts(columns, typed_cols):
    """Is each line booked to an account of a chart (a "Konto", "Account"
    column of short number codes: 4920, 8400)? A bank export's account
    column holds IBANs or long account numbers instead."""
    for c in columns:
        if c.type not in ("code", "text") or not H_ACCOUNT.search(c.name):
            continue
        codes = [str(v).strip() for v in typed_cols[c.index][:5000] if v is not None and str(v).strip()]
        if codes and all(v.isdigit() and 3 <= len(v) <= 6 for v in codes):
            return True
    return False


def _side_marks(columns, typed_cols):
    """A text column holding only debit and credit marks beside one
    unsigned amount column says on which side each amount is booked: the
    column's role is "side". Single letters count only under a header
    that says so ("Soll/Haben-Kennzeichen", "D/C")."""
    amounts = [c for c in columns if c.type == "amount" and c.role in ("amount", "balance")]
    if len(amounts) != 1 or any(c.role in ("debit", "credit") for c in columns):
        return
    if any(v is not None and v < 0 for v in typed_cols[amounts[0].index][:5000]):
        return  # signed amounts carry their side themselves
    for c in columns:
        if c.type not in ("text", "code") or c.role == "identifier":
            continue
        marks = {v.strip().lower() for v in typed_cols[c.index][:5000] if isinstance(v, str) and v.strip()}
        if not marks or not marks <= DEBIT_MARKS | CREDIT_MARKS or len(marks) > 4:
            continue
        if min(map(len, marks)) < 3 and not H_SIDE.search(c.name):
            continue
        c.role = "side"
        c.evidence.append("debit and credit marks (%s) beside “%s”" % (", ".join(sorted(marks)), amounts[0].name))
        return


def _running_balances(columns, typed_cols):
    """A "Balance" column is a running balance only when each of its values
    moves from the one before by the line's amount (or debit − credit); an
    aging's "Balance" is each invoice's amount. Amounts are compared in
    minor units of the finest of the columns' exponents."""
    amount = next((c.index for c in columns if c.type == "amount" and c.role == "amount"), None)
    debit = next((c.index for c in columns if c.role == "debit" and c.type == "amount"), None)
    credit = next((c.index for c in columns if c.role == "credit" and c.type == "amount"), None)
    for c in columns:
        if c.role != "balance" or c.type != "amount":
            continue
        if amount is None and (debit is None or credit is None):
            continue
        moving = [amount] if amount is not None else [debit, credit]
        finest = max(columns[j].exponent for j in moving + [c.index])

        def head(j):
            scale = 10 ** (finest - columns[j].exponent)
            return [v * scale if v is not None else None for v in typed_cols[j][:5000]]

        balances = head(c.index)
        if amount is not None:
            moves = head(amount)
        else:
            d, cr = head(debit), head(credit)
            moves = [None if a is None and b is None else (a or 0) - (b or 0) for a, b in zip(d, cr)]
        pairs = explained = 0
        prev = None
        for b, m in zip(balances[:5000], moves[:5000]):
            if b is None:
                continue
            if prev is not None and m is not None:
                pairs += 1
                if b - prev in (m, -m):
                    explained += 1
            prev = b
        if pairs and explained * 2 < pairs:
            c.role = "amount"
            c.evidence.append("does not move by the lines' amounts: not a running balance")
        elif pairs:
            c.evidence.append("moves by the lines' amounts on %d of %d rows: a running balance" % (explained, pairs))


def _signs(out_rows, columns):
    """A single amount column written unsigned beside a running balance: a
    line after which the balance falls is money out and counts negative
    (whether it falls by the right figure is the balance check's to say).
    Debit and credit columns carry their sign in which column they are;
    words in a description never set one."""
    amount = next((c.index for c in columns if c.type == "amount" and c.role == "amount"), None)
    balance = next((c.index for c in columns if c.role == "balance"), None)
    if amount is None or balance is None:
        return
    amounts, balances, roles = out_rows.columns[amount], out_rows.columns[balance], out_rows.roles
    prev = None
    for k, b in enumerate(balances):
        role = roles.get(k, "line")
        if b is None or role not in ("line", "opening"):
            continue
        a = amounts[k]
        if prev is not None and role == "line" and a is not None and a > 0 and b < prev:
            out_rows.signs[k] = -1
        prev = b


def _minor_units(numbers, exponent):
    """Integers of 10^-exponent units, or None when some value has more
    places than that (nothing is rounded away)."""
    scale = 10 ** exponent
    out = [int(v * scale) if v is not None else None for v in numbers]
    present = [v for v in numbers if v is not None]
    if sum(present) * scale != sum(v for v in out if v is not None):
        return None
    return out


def _percent(cell):
    s = cell.strip().rstrip("%").strip().replace("\u202f", "").replace("\u00a0", "")
    if s.count(",") == 1 and "." not in s:
        s = s.replace(",", ".")
    try:
        return Decimal(s.replace(",", ""))
    except Exception:
        return None


def _row_roles(out_rows, table, labelled, header_cells, amount_idx, columns, spellings, whole=(), first_shape=None):
    """Roles of the rows that are not plain lines: labelled summary rows,
    repeated headers and notes. `spellings` are the ways of writing the
    first column's header that its cells hold; `whole` the amount columns
    known to hold a figure on every row; `first_shape` the one shape of
    every cell of the first column, when they share one."""
    roles = {c.role for c in columns}
    # On a trial balance (debit and credit, no single amount) "VAT payable"
    # or "Discounts allowed" is an account, not a summary row.
    ledger = "debit" in roles and "credit" in roles and "amount" not in roles
    R = out_rows
    raw_rows = table.rows
    first_line = next((i for i in range(len(R)) if i not in labelled), len(R))
    lines_after = _lines_before_next_total(labelled, len(R))
    for i, (role, label, _) in labelled.items():
        if ledger and role in ("tax", "adjustment"):
            continue
        if role == "tax" and i in lines_after and not RATE_IN_LABEL.search(label):
            continue    # "VAT" among a forecast's payments, more of them after it: a line
        if role == "balance_at":
            role = "opening" if i < first_line else "closing"
        if role == "net" and not any(r in ("total", "subtotal") for j, (r, _, _) in labelled.items() if j < i):
            role = "total"  # no receipts and payments totalled above: the net of signed lines is their sum
        if role == "adjustment" and amount_idx and all(R.columns[j][i] is None for j in amount_idx):
            role = "note"   # "Less: unpresented cheques" heads the lines it names, with no figure of its own
        R.roles[i], R.labels[i] = role, label
    # A header repeated inside an export (a report printed page by page).
    if header_cells and len(header_cells) >= 2 and raw_rows:
        first = header_cells[0]
        col0 = table.column(0)
        for i, cell in enumerate(col0 if spellings else ()):
            if cell in spellings and i not in R.roles and [c.strip().lower() for c in raw_rows[i][:len(header_cells)]] \
                    == header_cells[:len(raw_rows[i])]:
                R.roles[i] = "header"
    # A row of one text and no figures is a note ("Notes: paid by card").
    if amount_idx:
        amounts = R.columns[amount_idx[0]]
        blank = [i for i, v in enumerate(amounts) if v is None] if amount_idx[0] not in whole and \
            None in amounts else []
        others = [R.columns[c.index] for c in columns if c.type in ("date", "number", "percent")] + \
            [R.columns[j] for j in amount_idx[1:]]
        for i in blank:
            if i in R.roles or any(col[i] is not None for col in others):
                continue
            texts = [c for c in raw_rows[i] if c]
            if len(texts) == 1 and len(texts[0]) > 3:
                R.roles[i], R.labels[i] = "note", texts[0]
    # A group's name standing alone above its lines ("Freight", "Services")
    # heads the group; the row "Total Freight" after them is its subtotal,
    # whatever the name's words (a discount or a charge named as a group has
    # no figure of its own, so it is no adjustment).
    if amount_idx:
        _group_subtotals(R, raw_rows, [R.columns[j] for j in amount_idx], blank)
    # "Total fees" (whose word after "total" names no total by itself) on a
    # row of only that label and figures, right before a tax or a charge,
    # is the subtotal they apply to.
    n = len(R)
    # Only the rows right above a tax or a charge are looked at: a register
    # of a quarter of a million lines has a handful.
    for k in sorted(j - 1 for j, role in R.roles.items() if role in ("tax", "adjustment") and j > 0):
        if k in R.roles:
            continue
        texts = [c for c in raw_rows[k] if c and money.split_cell(c) is None]
        if len(texts) == 1 and re.match(r"\s*totals?\s+\w", texts[0], re.I) and len(texts[0]) <= 40:
            R.roles[k], R.labels[k] = "subtotal", texts[0].strip()
    _confirmed_totals(R, table, amount_idx, first_shape)
    _footer_rows(R, raw_rows)
    _footer_by_sum(R, raw_rows, [c.index for c in columns if c.type == "amount" and
                                 c.role in ("amount", "debit", "credit")])
    # In an invoice's footer a "Sum" followed by a discount, a charge or
    # tax is the subtotal they apply to.
    for k in sorted(R.roles):
        if R.roles[k] != "total":
            continue
        m = k + 1
        while m < n and R.roles.get(m) in ("note", "header"):
            m += 1
        if R.roles.get(m) in ("adjustment", "tax", "subtotal"):
            R.roles[k] = "subtotal"
    # Adjustments (discount, carriage) are summary rows only between a
    # subtotal and the total it leads to; elsewhere they are lines.
    seen_subtotal = False
    for k in sorted(R.roles):
        role = R.roles[k]
        if role == "subtotal":
            seen_subtotal = True
        elif role in ("total", "grand_total"):
            seen_subtotal = False
        elif role == "adjustment" and not seen_subtotal:
            del R.roles[k]
            R.labels.pop(k, None)


def _footer_by_sum(R, raw_rows, money_idx):
    """The last row, labelled by one text no line shares ("Net variance",
    "Totaal generaal"), whose figure in some amount column is exactly the
    sum of every line above it, is the table's total, whatever its words:
    the arithmetic names it where no label word does. Its other columns
    are then checked like any total's."""
    n = len(R)
    last = n - 1
    while last >= 0 and R.roles.get(last) in ("note", "header"):
        last -= 1
    if last < 2 or last in R.roles or last >= len(raw_rows) or not money_idx:
        return
    texts = [c.strip() for c in raw_rows[last] if c.strip() and money.split_cell(c) is None]
    if len(texts) != 1 or texts[0][0].isdigit():
        return
    lines = [i for i in range(last) if i not in R.roles]
    if len(lines) < 2 or any(texts[0] in raw_rows[i] for i in lines):
        return
    # After a stated total, a row or two of one label each (an overhead, a
    # fee) and a last row that is that total with them ("Total claim"):
    # those rows are charges on the total, the last the total they lead to.
    prev = max((i for i, role in R.roles.items() if role in ("total", "grand_total") and i < last), default=None)
    between = list(range(prev + 1, last)) if prev is not None else []
    if 1 <= len(between) <= 3 and not any(i in R.roles for i in between) and all(
            len([c for c in raw_rows[i] if c.strip() and money.split_cell(c) is None]) == 1 for i in between):
        for j in money_idx:
            col = R.columns[j]
            v = col[last]
            if v and col[prev] is not None and all(col[i] is not None for i in between) and \
                    v == col[prev] + sum(col[i] for i in between):
                for i in between:
                    R.roles[i], R.labels[i] = "adjustment", next(
                        c.strip() for c in raw_rows[i] if c.strip() and money.split_cell(c) is None)
                R.roles[last], R.labels[last] = "total", texts[0]
                return
    # A total leaves blank some column every line fills (its identifier,
    # its date), where the table has more than a label and a figure.
    row = raw_rows[last]
    width = len(row)
    if width > 2 and not any(not row[j].strip() and all(j < len(raw_rows[i]) and raw_rows[i][j].strip()
                                                        for i in lines) for j in range(width)):
        return
    for j in money_idx:
        col = R.columns[j]
        v = col[last]
        if v and v == sum((col[i] or 0) * R.signs.get(i, 1) for i in lines):
            R.roles[last], R.labels[last] = "total", texts[0]
            return


GROUP_TOTAL = re.compile(r"^\s*(?:(?:sub)?totals?(?:\s+for)?|summe|gesamt|total\s+de|totale|totaal)\s*:?\s+(.+?)\s*$|"
                         r"^\s*(.+?)\s+(?:(?:sub)?totals?|summe|gesamt|totale|totaal)\s*:?\s*$", re.I)


def _group_subtotals(R, raw_rows, amounts, blank):
    """Rows "Total <group>" whose group's name heads its lines on a row of
    its own become the group's subtotals. `blank`: the rows without a
    figure in the first amount column, where alone a head can stand."""
    def figures(i):
        return any(col[i] is not None for col in amounts)

    def texts(i):
        return [c.strip() for c in raw_rows[i] if c.strip() and money.split_cell(c) is None]

    heads = {}
    for i in blank:
        if R.roles.get(i) not in (None, "note", "adjustment", "tax") or figures(i):
            continue
        t = texts(i)
        if len(t) == 1 and not t[0][0].isdigit():
            heads.setdefault(t[0].casefold(), i)
    if not heads:
        return
    found = []
    for k in range(len(raw_rows)):
        if R.roles.get(k) not in (None, "total", "subtotal", "adjustment") or not figures(k):
            continue
        t = texts(k)
        m = GROUP_TOTAL.match(t[0]) if len(t) == 1 else None
        name = m and (m.group(1) or m.group(2)).casefold()
        if name in heads and heads[name] < k:
            found.append((k, heads[name], t[0]))
    for k, head, label in found:
        R.roles[k], R.labels[k] = "subtotal", label
        if R.roles.get(head) != "note":
            R.roles[head], R.labels[head] = "note", texts(head)[0]


UNQUALIFIED_TOTAL = re.compile(r"^\s*(?:totals?|summe|gesamt|totale|totaal|suma|somme)\s+\w", re.I)
TOTAL_WORDS = ("tota", "sum", "gesamt", "somme")  # a piece of each of UNQUALIFIED_TOTAL's words


def _lines_before_next_total(labelled, n):
    """The labelled rows after which a plain line comes before any total
    does: a summary row is the last of what it sums up, and "VAT" with
    more payments after it is one of them. Only the labelled rows are
    visited: the rows between two of them are plain lines."""
    out = set()
    later_line = False
    after = n  # the labelled row below the one looked at, or the end
    for i in sorted((i for i in labelled if i < n), reverse=True):
        if after - i > 1:
            later_line = True
        role = labelled[i][0]
        if role is None:
            later_line = True
        elif role in ("total", "grand_total", "subtotal", "closing"):
            later_line = False
        elif later_line:
            out.add(i)
        after = i
    return out


def _confirmed_totals(R, table, amount_idx, first_shape=None):
    """"Total unpresented cheques": "total" and words that could as well be
    a party's name ("Total Energies"), so the label alone does not make it
    a total. On a row of only that label and its figure, it is the total
    its arithmetic confirms: its figure is what the lines since the last
    row that is not a line (a heading, a subtotal, a balance) add up to."""
    if not amount_idx:
        return
    raw_rows = table.rows
    amounts = R.columns[amount_idx[0]]
    # Only rows whose first cell is blank, or all rows when some first cell
    # holds one of the words at all: a long register seldom has either. A
    # first column of one shape throughout (digits aside, which the label
    # has none of) has no blank, and its shape tells for every cell.
    rows = range(len(raw_rows))
    if first_shape is not None:
        if not UNQUALIFIED_TOTAL.match(first_shape):
            rows = []
    else:
        firsts = table.column(0)
        joined = "\n".join(firsts).lower()
        if not any(w in joined for w in TOTAL_WORDS):
            rows = [i for i, f in enumerate(firsts) if not f] if "" in firsts else []
    candidates = [k for k in rows if k not in R.roles and amounts[k] is not None
                  and raw_rows[k] and UNQUALIFIED_TOTAL.match(raw_rows[k][0] or next(
                      (c for c in raw_rows[k] if c.strip()), ""))]
    for k in candidates[:50]:
        texts = [c for c in raw_rows[k] if c.strip() and money.split_cell(c) is None]
        if len(texts) != 1 or not UNQUALIFIED_TOTAL.match(texts[0]) or len(texts[0]) > 60:
            continue
        m, covered = k - 1, 0
        while m >= 0 and m not in R.roles:
            if amounts[m] is not None:
                covered += amounts[m] * R.signs.get(m, 1)
            m -= 1
        if m < k - 2 and covered == amounts[k]:
            R.roles[k], R.labels[k] = "total", texts[0].strip()


# "Belopp exkl. moms", "Net (excl. VAT)", "Montant HT", "Importe sin IVA": an
# amount before tax, named by the tax it leaves out. A word like "before" or
# "ohne" says so only of a tax ("before discount" is not net of tax).
NET_OF_TAX = re.compile(r"\b(excl\w*|exkl\w*|ekskl\w*|z[áa]klad\w*|\w*grundlag|underlag|podstaw\w*|net|neto\w*|netto\w*|ht|sub[\s-]?total\w*|base|imponible|imponibile|"
                        r"(?:ex|before|ohne|hors|sin|senza|zonder|bez)\W+(?:tax\w*|%s))\b" % _TAX_WORDS, re.I)


# An amount with its tax in it: "Amount incl. VAT", "Bruttobetrag inkl. MwSt.",
# "Importe con IVA" name the tax and are no tax.
GROSS_OF_TAX = re.compile(r"\b(?:incl\w*|inkl\w*|inc|including|gross|brutto|bruto|lordo|ttc|tvac|ivac|"
                          r"(?:with|plus|con|avec|mit|met|z|s|se)\W+(?:tax\w*|%s))\b" % _TAX_WORDS, re.I)


def is_tax_column(c):
    return bool(H_TAX.search(c.name)) and not NET_OF_TAX.search(c.name) and not GROSS_OF_TAX.search(c.name)


# "Less paid by company card", "Minus deposit", "Abzüglich Anzahlung": a
# footer row that takes its figure off the total above.
DEDUCTION = re.compile(r"^\s*(?:less|minus|deduct\w*|abz[üu]glich|moins|menos|meno|min)\b", re.I)
ADDITION = re.compile(r"^\s*(?:plus|add|zuz[üu]glich|zzgl)\b", re.I)


def _footer_rows(R, raw_rows):
    """Rows right after a total that fill the total row's cells and no
    other ("Total expenses" / "Less paid by company card" / "Reimbursable
    to employee") continue its footer: a deduction or an addition is an
    adjustment of the total, and the last row they lead to is the total
    the footer states; the first total becomes its subtotal. Whatever the
    last row's words, its figure is checked, never left as a line."""
    n = len(R)
    for k in sorted(R.roles):
        if R.roles[k] != "total" or k >= len(raw_rows):
            continue
        shape = [bool(c.strip()) for c in raw_rows[k]]
        run = []
        m = k + 1
        while m < n and m < len(raw_rows) and R.roles.get(m) in (None, "total", "adjustment"):
            cells = raw_rows[m]
            if [bool(c.strip()) for c in cells] != shape[:len(cells)] + [False] * (len(cells) - len(shape)):
                break
            run.append(m)
            m += 1
            if R.roles.get(run[-1]) == "total":
                break   # "Zu zahlen": the footer's own total ends it
        label_col = next((j for j, c in enumerate(raw_rows[k]) if c.strip() and R.labels.get(k) == c.strip()), None)
        if len(run) < 2 or label_col is None:
            continue
        labels = [raw_rows[i][label_col].strip() for i in run]
        if not all(DEDUCTION.match(s) or ADDITION.match(s) for s in labels[:-1]) or \
                DEDUCTION.match(labels[-1]) or ADDITION.match(labels[-1]):
            continue
        for i, s in zip(run[:-1], labels[:-1]):
            R.roles[i], R.labels[i] = "adjustment", s
            if DEDUCTION.match(s):
                R.signs[i] = -1
        R.roles[run[-1]], R.labels[run[-1]] = "total", labels[-1]


@dataclass
class Stated:
    """One figure a summary row states, in one amount column, beside what
    the rows it covers add up to (per currency, minor units)."""
    row: int        # index into TypedTable.rows
    column: int     # Column.index
    kind: str       # the row's role
    stated: int
    currency: str
    expected: dict  # currency -> minor units of what it covers
    basis: str      # what it covers, in words
    lines: int = 0  # how many line rows it covers
    rate: Decimal | None = None  # a tax row's rate (percent), when its label states one

    @property
    def mixed(self):
        named = set(self.expected) - {""}
        if self.currency:
            named.add(self.currency)
        return len(named) > 1

    @property
    def value(self):
        return sum(self.expected.values())

    @property
    def agrees(self):
        return not self.mixed and self.stated == self.value


def _add(into, ccy, v):
    into[ccy] = into.get(ccy, 0) + v


def _plus(a, b):
    out = dict(a)
    for k, v in b.items():
        _add(out, k, v)
    return out


def stated_figures(t):
    """Every figure the table's summary rows state, in every amount column,
    with what it is checked against: a subtotal against the lines since the
    last subtotal (or, in an invoice's footer, the subtotal before it with
    the discounts and charges between); a total against the subtotal with
    its discounts, charges and tax, else the subtotals it closes, else its
    lines; a grand total against the totals before it, else the subtotals,
    else all lines; a tax row with a rate against rate × its base."""
    amount_cols = [c for c in t.columns if c.type == "amount" and c.role in ("amount", "debit", "credit")]
    out = []
    for c in amount_cols:
        out.extend(_stated_in(t, c))
    out.sort(key=lambda s: (s.row, s.column))
    by_row = {}
    for s in out:
        if s.kind != "tax" or s.rate is not None:
            by_row.setdefault(s.row, []).append(s.agrees)
    for k, oks in by_row.items():
        t.rows.confirmed[k] = all(oks)
    return out


# Currencies whose amounts payable are rounded to a coin larger than their
# minor unit: Swiss francs to 5 centimes.
CASH_ROUNDING = {"CHF": 5}


def _cash_rounded(stated, ccy, col, expected, basis):
    """A total payable in francs that is its recomputation rounded to the
    nearest 5 centimes (with no rounding line to say so) agrees as that
    rounded figure; any other total is left as it is."""
    step = CASH_ROUNDING.get(ccy)
    if not step or col.exponent != 2 or set(expected) - {ccy, ""} or stated % step:
        return expected, basis
    value = sum(expected.values())
    rounded = int((Decimal(value) / step).quantize(Decimal(1), rounding=ROUND_HALF_UP)) * step
    if rounded == value or rounded != stated:
        return expected, basis
    return {ccy: rounded}, "%s, rounded to the nearest 0.05" % basis


def _stated_in(t, col):
    j = col.index
    ccys = t.row_currencies
    default = col.currency or t.currency or ""
    out = []
    group, since_total, all_lines = {}, {}, {}
    n_group = n_total = n_all = 0
    running = None   # the last subtotal with what was added after it
    base = None      # the same before tax: what a tax rate applies to
    # Lines with a rate of their own ("VAT rate" 20 %, 5 %): each tax row's
    # base is the lines at its rate, their share of the discounts, and the
    # charges at its rate.
    rate_col = next((c.index for c in t.columns if c.type == "percent" and (H_RATE.search(c.name) or
                                                                           H_TAX.search(c.name))), None)
    by_rate, charges_by_rate, spread = {}, {}, 0
    adjusted = False
    subtotals, totals = {}, {}
    had_subtotal = had_total = False
    # Taxes or charges since the last total, and since the start: without
    # them a total over groups is its lines, whatever the groups' own rows
    # state (a wrong subtotal is its own fault, not the total's).
    charged = charged_any = False
    R = t.rows
    roles, signs = R.roles, R.signs
    if not any(role in ("subtotal", "total", "grand_total", "tax", "adjustment") for role in roles.values()):
        return out
    values = R.columns[j]
    rates = R.columns[rate_col] if rate_col is not None else None
    # An invoice with a tax column beside its net column ("Net (EUR)", "VAT
    # (EUR)"): a tax row ("VAT at 13.5%") states its base under the net
    # column and its tax under the tax column. The base is the lines at its
    # rate, the tax is the rate × that base, and what the total adds is
    # the tax, not the base.
    money_cols = [c for c in t.columns if c.type == "amount" and c.role in ("amount", "debit", "credit")]
    own_tax = is_tax_column(col)
    tax_beside = None if own_tax else next((c.index for c in money_cols if c.index != j and is_tax_column(c)), None)
    base_col = next((c.index for c in reversed(money_cols) if c.index < j and not is_tax_column(c)),
                    None) if own_tax else None
    base_values = R.columns[base_col] if base_col is not None else None
    base_by_rate, n_by_rate = {}, {}
    for k, v in enumerate(values):
        role = roles.get(k, "line")
        if v is None or role in ("header", "note", "title", "opening", "closing"):
            continue
        ccy = (ccys[k] if ccys is not None and ccys[k] else None) or default
        if role == "line":
            v *= signs.get(k, 1)
            if rates is not None and rates[k] is not None:
                _add(by_rate, rates[k], v)
                _add(n_by_rate, rates[k], 1)
                if base_values is not None and base_values[k] is not None:
                    _add(base_by_rate, rates[k], base_values[k])
            _add(group, ccy, v)
            _add(since_total, ccy, v)
            _add(all_lines, ccy, v)
            n_group += 1
            n_total += 1
            n_all += 1
            continue
        if role in ("tax", "adjustment"):
            if running is None:
                # No subtotal above: the lines so far are what the tax and
                # charges apply to, counted once (not again at the total).
                running, base = dict(since_total), dict(since_total)
                group = {}
            if role == "tax":
                m = RATE_IN_LABEL.search(R.labels.get(k, ""))
                rate = Decimal(m.group(1).replace(",", ".")) if m else None
                if rate is None and rates is not None and rates[k] is not None:
                    rate = Decimal(rates[k])
                if tax_beside is not None and R.columns[tax_beside][k] is not None:
                    if rate is not None and rate in by_rate:
                        out.append(Stated(k, j, "tax_base", v, ccy, {ccy: by_rate[rate]},
                                          "the lines at %s%%" % format(rate.normalize(), "f"), n_by_rate[rate]))
                    _add(running, ccy, R.columns[tax_beside][k])
                    adjusted = charged = charged_any = True
                    continue
                if rate is not None and base is not None and len(set(base) - {""}) <= 1:
                    amount_base = Decimal(sum(base.values()))
                    if base_values is not None and base_values[k] is not None:
                        amount_base = Decimal(base_values[k])   # the base the row itself states
                    elif base_values is not None and rate in base_by_rate:
                        amount_base = Decimal(base_by_rate[rate])
                    elif by_rate and rate in by_rate:
                        lines_total = sum(by_rate.values())
                        amount_base = Decimal(by_rate[rate]) + charges_by_rate.get(rate, 0) + (
                            Decimal(spread) * by_rate[rate] / lines_total if lines_total else 0)
                    expected = (amount_base * rate / 100).quantize(Decimal(1), rounding=ROUND_HALF_UP)
                    out.append(Stated(k, j, "tax", v, ccy, {next(iter(base), ccy): int(expected)},
                                      "%s%% of the base" % rate, 0, rate))
                else:
                    out.append(Stated(k, j, "tax", v, ccy, {}, "", 0, None))
            else:
                if signs.get(k) == -1:
                    v = -abs(v)   # "Less …": taken off whichever way it is written
                _add(base, ccy, v)
                if rates is not None and rates[k] is not None:
                    _add(charges_by_rate, rates[k], v)
                else:
                    spread += v
            _add(running, ccy, v)
            adjusted = charged = charged_any = True
            continue
        if role == "subtotal":
            if n_group or running is None or not adjusted:
                expected, basis, n = group, "the %d line%s above" % (n_group, "" if n_group == 1 else "s"), n_group
            else:
                expected, basis, n = running, "the subtotal above with the discounts and charges after it", 0
            out.append(Stated(k, j, "subtotal", v, ccy, dict(expected), basis, n))
            _add(subtotals, ccy, v)
            running, base = {ccy: v}, {ccy: v}
            group, n_group, adjusted, had_subtotal = {}, 0, False, True
        elif role == "total":
            if adjusted and running is not None:
                expected, basis = _plus(running, group), "the subtotal with its discounts, charges and tax"
            elif had_subtotal and charged:
                expected, basis = _plus(subtotals, group), "the subtotals above"
            else:
                expected, basis = since_total, "the %d line%s above" % (n_total, "" if n_total == 1 else "s")
            expected, basis = _cash_rounded(v, ccy, col, expected, basis)
            out.append(Stated(k, j, "total", v, ccy, dict(expected), basis, n_total))
            _add(totals, ccy, v)
            had_total = True
            group, since_total, subtotals, running, base = {}, {}, {}, None, None
            by_rate, charges_by_rate, spread, base_by_rate, n_by_rate = {}, {}, 0, {}, {}
            n_group = n_total = 0
            adjusted = had_subtotal = charged = False
        elif role == "grand_total":
            if not charged_any:
                expected, basis = all_lines, "all %d lines" % n_all
            elif had_total:
                expected, basis = _plus(totals, since_total), "the totals above"
            elif had_subtotal:
                expected, basis = _plus(subtotals, group), "the subtotals above"
            else:
                expected, basis = all_lines, "all %d lines" % n_all
            expected, basis = _cash_rounded(v, ccy, col, expected, basis)
            out.append(Stated(k, j, "grand_total", v, ccy, dict(expected), basis, n_all))
    return out


def typed_tables(doc):
    """Every table of a document as a typed model, made once and kept on
    the document."""
    got = getattr(doc, "typed", None)
    if got is not None:
        return got
    first = [build(doc.name, t) for t in doc.tables]
    orders = [c.reading.get("date_order") for t in first for c in t.columns if c.type == "date"]
    decs = {c.reading.get("decimal") for t in first for c in t.columns if c.type == "amount"} - {None}
    if len(first) > 1 or any(o == "ambiguous" for o in orders):
        dec = decs.pop() if len(decs) == 1 else None
        first = [build(doc.name, t, document_decimal=dec, other_orders=orders) for t in doc.tables]
    doc.typed = first
    for t in doc.tables:
        t.distinct = {}  # what the reading held for the model is not kept with the document
    return first


# -- SQLite ----------------------------------------------------------------------

def load_into(conn, table, name=None):
    """One SQLite table holding `table`: `_row` (the source row), `_role`,
    then one column per `Column.key`; amounts as INTEGER minor units with a
    `<key>_ccy` beside each, dates as ISO text. Names are made here, never
    from document text; every value is bound as a parameter. The rows go
    in column by column, in one statement over the model's own columns: a
    register's quarter of a million lines make no Python object each."""
    name = name or "t%d" % (id(table) & 0xFFFFFF)
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        raise ValueError("table name must be an identifier")
    defs = ["_row INTEGER", "_role TEXT DEFAULT '%s'" % LINE_ROLE]
    R = table.rows
    n = len(R)
    row_ccys = getattr(table, "row_currencies", None)
    keys, values = ["_row"], [R.numbers]
    for c in table.columns:
        cells = R.columns[c.index]
        keys.append(c.key)
        if c.type == "amount":
            defs += ["%s INTEGER" % c.key, "%s_ccy TEXT" % c.key]
            keys.append("%s_ccy" % c.key)
            default = c.currency or table.currency
            values.append(cells)
            # A header that names its currency ("Amount (EUR)") says it for
            # every row: a currency column beside it belongs to another
            # amount (a card's foreign amount and its currency).
            own = row_ccys is not None and money.header_currency(c.name)
            values.append(itertools.repeat(own or default, n) if row_ccys is None or own else
                          [ccy or default for ccy in row_ccys])
        elif c.type in ("number", "percent"):
            defs.append("%s REAL" % c.key)
            values.append([float(v) if v is not None else None for v in cells])
        else:
            defs.append("%s TEXT" % c.key)
            if c.type == "date":
                iso = {d: d.isoformat() for d in set(cells) if d is not None}
                values.append(list(map(iso.get, cells)))
            else:
                values.append(cells)
    conn.execute('DROP TABLE IF EXISTS "%s"' % name)
    conn.execute('CREATE TABLE "%s" (%s)' % (name, ", ".join(defs)))
    with conn:
        conn.executemany('INSERT INTO "%s" (%s) VALUES (%s)' % (name, ", ".join(keys), ", ".join("?" * len(keys))),
                         zip(*values))
        # Nearly every row is a line; the few that are not are marked
        # after, by rowid (row k went in as rowid k + 1 of the new table).
        conn.executemany('UPDATE "%s" SET _role = ? WHERE rowid = ?' % name,
                         [(role, k + 1) for k, role in sorted(R.roles.items())])
    return name
