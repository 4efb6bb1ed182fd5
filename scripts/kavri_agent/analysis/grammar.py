"""The question grammar: a question read into a plain query value.

Two stages, each with a plain value between them so each can be tested and
read back to the user:

  `classify(text, schema)` -> [Word]: every word of the question taken for
      an operator (aggregate, comparison, negation, grouping, ranking), a
      column, a value a line row holds, a number, a period, a status word,
      filler, or not understood. Operator words are classified first and are
      never values: a "Total" row's label can never become a filter.
  `build(words, schema)` -> Query: measure, aggregate, filters, grouping,
      ranking and period. A part the table cannot take (a month with no
      date column, dates that read either way, a grouping by something
      absent) is kept in `unapplied`, so the answer says so instead of
      answering a different question.

`reading(q, schema)` words a query back ("total of Amount where Status is
Unpaid or Overdue and Amount > 10,000.00"). The SQL a query becomes is in
`query`."""

import calendar
import re
from dataclasses import dataclass, field
from datetime import date, timedelta
from decimal import Decimal, InvalidOperation

from .money import fmt
from .table import H_TAX, MONTH_NAMES, NET_OF_TAX

# -- vocabulary ----------------------------------------------------------------------

# Phrases first (longest wins), then single words. Each maps to (kind, value).
PHRASES = {
    ("how", "many"): ("aggregate", "count"), ("number", "of"): ("aggregate", "count"),
    ("how", "much"): ("aggregate", "sum"), ("add", "up"): ("aggregate", "sum"),
    ("more", "than"): ("compare", ">"), ("greater", "than"): ("compare", ">"), ("larger", "than"): ("compare", ">"),
    ("bigger", "than"): ("compare", ">"), ("higher", "than"): ("compare", ">"), ("in", "excess", "of"): ("compare", ">"),
    ("later", "than"): ("compare", ">"),
    ("less", "than"): ("compare", "<"), ("lower", "than"): ("compare", "<"), ("smaller", "than"): ("compare", "<"),
    ("fewer", "than"): ("compare", "<"), ("prior", "to"): ("compare", "<"), ("earlier", "than"): ("compare", "<"),
    ("at", "least"): ("compare", ">="), ("no", "less", "than"): ("compare", ">="), ("or", "more"): ("postfix", ">="),
    ("at", "most"): ("compare", "<="), ("no", "more", "than"): ("compare", "<="), ("up", "to"): ("compare", "<="),
    ("or", "less"): ("postfix", "<="),
    ("other", "than"): ("negation", None), ("apart", "from"): ("negation", None), ("aside", "from"): ("negation", None),
    ("but", "not"): ("negation", None),
    ("for", "each"): ("group", None), ("grouped", "by"): ("group", None), ("broken", "down", "by"): ("group", None),
    ("breakdown", "by"): ("group", None), ("split", "by"): ("group", None), ("per",): ("group", None),
    ("in", "total"): ("scope", "total"),
    ("not", "yet", "paid"): ("status", "open"), ("not", "paid"): ("status", "open"),
    ("fully", "paid"): ("status", "paid"), ("paid", "in", "full"): ("status", "paid"),
    ("fully", "settled"): ("status", "paid"), ("settled", "in", "full"): ("status", "paid"),
    ("first", "quarter"): ("quarter", 1), ("second", "quarter"): ("quarter", 2), ("third", "quarter"): ("quarter", 3),
    ("fourth", "quarter"): ("quarter", 4),
    ("first", "half"): ("half", 1), ("second", "half"): ("half", 2),
    ("full", "year"): ("span", 12), ("whole", "year"): ("span", 12), ("entire", "year"): ("span", 12),
    ("half", "year"): ("span", 6),
    ("out", "of", "stock"): ("stockout", None), ("sold", "out"): ("stockout", None),
    ("most", "expensive"): ("aggregate", "max"),
    ("net", "of"): ("netof", None),
    ("closing", "balance"): ("balancecol", "closing"), ("ending", "balance"): ("balancecol", "closing"),
    ("final", "balance"): ("balancecol", "closing"), ("opening", "balance"): ("balancecol", "opening"),
    ("pay", "off"): ("settle", None), ("paid", "off"): ("settle", None), ("paying", "off"): ("settle", None),
    ("pay", "down"): ("settle", None), ("paid", "down"): ("settle", None),
    ("paid", "out"): ("direction", "out"), ("went", "out"): ("direction", "out"), ("money", "out"): ("direction", "out"),
    ("paid", "in"): ("direction", "in"), ("money", "in"): ("direction", "in"), ("came", "in"): ("direction", "in"),
    ("money", "received"): ("direction", "in"), ("money", "spent"): ("direction", "out"),
}
for _w in ("vat", "tax", "gst", "btw", "tva", "iva", "mwst", "ust", "taxes"):
    for _i in ("including", "incl", "inc", "with", "plus", "gross", "inclusive"):
        PHRASES[(_i, _w)] = ("basis", "gross")
    for _x in ("excluding", "excl", "ex", "before", "without", "less"):
        PHRASES[(_x, _w)] = ("basis", "net")
    PHRASES[("net", "of", _w)] = ("basis", "net")
WORDS = {}
for _w in "total totals sum altogether combined".split():
    WORDS[_w] = ("aggregate", "sum")
for _w in "count".split():
    WORDS[_w] = ("aggregate", "count")
for _w in "average mean avg".split():
    WORDS[_w] = ("aggregate", "average")
for _w in "largest biggest highest maximum max greatest top most".split():
    WORDS[_w] = ("aggregate", "max")
for _w in "smallest lowest minimum min cheapest bottom".split():
    WORDS[_w] = ("aggregate", "min")
for _w in "which list show display find who".split():
    WORDS[_w] = ("aggregate", "list")
for _w in "duplicate duplicates duplicated twice repeated double".split():
    WORDS[_w] = ("aggregate", "duplicates")
for _w in "over above exceeding exceeds exceed after".split():
    WORDS[_w] = ("compare", ">")
for _w in "under below before".split():
    WORDS[_w] = ("compare", "<")
for _w in "since".split():
    WORDS[_w] = ("compare", ">=")
for _w in "until till through".split():
    WORDS[_w] = ("compare", "<=")
WORDS["from"] = ("compare?", ">=")  # a comparison only before a figure or a date
WORDS["between"] = ("between", None)
for _w in "not excluding exclude excludes except without non isn't aren't wasn't weren't".split():
    WORDS[_w] = ("negation", None)
for _w in "by each".split():
    WORDS[_w] = ("group", None)
for _w, _u in (("month", "month"), ("months", "month"), ("monthly", "month"), ("quarter", "quarter"),
               ("quarters", "quarter"), ("quarterly", "quarter"), ("year", "year"), ("years", "year"),
               ("yearly", "year"), ("annual", "year"), ("annually", "year")):
    WORDS[_w] = ("unit", _u)
# Money into or out of an account, as a bank statement's reader says it.
for _w in "deposit deposits deposited lodgements lodgments".split():
    WORDS[_w] = ("direction", "in")
for _w in "withdrawal withdrawals withdrawn".split():
    WORDS[_w] = ("direction", "out")
for _w in "owed owe owes owing outstanding open unpaid unsettled".split():
    WORDS[_w] = ("status", "open")
# What an employer pays on top of pay, where its columns are named for it
# ("Employer CPP", "Employer EI"): the word adds up every one of them.
for _w in "contribution contributions premium premiums beiträge cotisations cotizaciones contributi premies".split():
    WORDS[_w] = ("contribution", None)
# Taken off an employee's pay: of a deduction both sides name ("EI" and
# "Employer EI"), the employee's.
for _w in "deducted deduction deductions withheld withholding".split():
    WORDS[_w] = ("deducted", None)

BASIS_WORDS = {"net": "net", "netto": "net", "neto": "net", "gross": "gross", "brutto": "gross", "bruto": "gross",
               "lordo": "gross"}
# The side of a booking, where a column marks each line's side (S/H, D/C).
SIDE_WORDS = {w: "debit" for w in "debit debits debited soll dr".split()}
SIDE_WORDS.update({w: "credit" for w in "credit credits credited haben cr".split()})


def side_column(schema):
    """The column marking each line's side beside an unsigned amount, or None."""
    return next((c for c in schema.columns if c.role == "side"), None)


# What an account holds: its debits less its credits, where no column
# states a running balance.
BALANCE_WORDS = {"balance", "balances", "saldo", "solde"}

# Countries by their ISO codes and their names in the languages the readers
# serve: a question says "Belgium" of a column holding "BE", or "BE" of one
# holding "Belgique".
COUNTRIES = {}
for _entry in """AT:Austria|Österreich|Autriche|Oostenrijk;AU:Australia;BE:Belgium|Belgique|België|Belgien|Belgio|Bélgica;
BG:Bulgaria;BR:Brazil|Brasil;CA:Canada;CH:Switzerland|Schweiz|Suisse|Svizzera|Zwitserland;CN:China;
CY:Cyprus;CZ:Czechia|Czech Republic;DE:Germany|Deutschland|Allemagne|Germania|Alemania|Duitsland;
DK:Denmark|Danmark|Dänemark;EE:Estonia;ES:Spain|España|Espagne|Spanien|Spagna|Spanje;FI:Finland|Suomi;
FR:France|Frankreich|Francia|Frankrijk;GB:United Kingdom|UK|Great Britain|Britain|Royaume-Uni|Vereinigtes Königreich;
GR:Greece;HK:Hong Kong;HR:Croatia;HU:Hungary;IE:Ireland|Irlande|Irland;IL:Israel;IN:India|Indien|Inde;
IS:Iceland;IT:Italy|Italia|Italie|Italien|Italië;JP:Japan|Japon|Giappone;KR:South Korea|Korea;
LI:Liechtenstein;LT:Lithuania;LU:Luxembourg|Luxemburg|Lussemburgo;LV:Latvia;MT:Malta;MX:Mexico|México;
NL:Netherlands|Nederland|Holland|Pays-Bas|Niederlande|Paesi Bassi|Países Bajos;NO:Norway|Norge|Norwegen;
NZ:New Zealand;PL:Poland|Polska|Polen|Pologne;PT:Portugal;RO:Romania;SE:Sweden|Sverige|Schweden|Suède;
SG:Singapore;SI:Slovenia;SK:Slovakia;TR:Turkey|Türkiye;US:United States|USA|United States of America|America;
ZA:South Africa;AE:United Arab Emirates|UAE""".replace("\n", "").split(";"):
    _code, _names = _entry.split(":")
    COUNTRIES[_code] = _names.split("|")
# What a line's status or type says, by its English words and its words in
# the languages the readers serve: "cancelled" asks for "Cancelado".
VALUE_WORDS = {
    ("cancelled", "canceled", "void", "voided"): "cancelado|cancelada|anulado|anulada|annulé|annulée|storniert|"
                                                 "annullato|annullata|geannuleerd|anulowana|makulerad",
    ("refund", "refunds", "refunded"): "reembolso|devolución|remboursement|rückerstattung|erstattung|rimborso|"
                                       "terugbetaling|zwrot",
    ("credit note", "credit notes"): "nota de crédito|avoir|gutschrift|nota di credito|creditnota|faktura korygująca",
    ("draft", "drafts"): "borrador|brouillon|entwurf|bozza",
    # Accounts of a ledger by their usual names.
    ("suppliers", "creditors", "payables"): "proveedores|fournisseurs|lieferanten|fornitori|leveranciers|"
                                            "kreditoren|crediteuren|acreedores",
    ("customers", "debtors", "receivables"): "clientes|clients|kunden|debitoren|clienti|debiteuren|deudores",
    ("sales", "revenue"): "ventas|ventes|umsatzerlöse|erlöse|vendite|omzet|ricavi",
    ("bank", "banks"): "bancos|banco|banque|banken|bank|banca",
}
_VALUE_ALIASES = {}
for _english, _forms in VALUE_WORDS.items():
    for _f in _forms.split("|"):
        _VALUE_ALIASES[_f] = _VALUE_ALIASES.get(_f, ()) + _english
_COUNTRY_CODE = {n.lower(): code for code, names in COUNTRIES.items() for n in names}
_COUNTRY_CODE.update({"uk": "GB"})


NUMBER_WORDS = {"two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8, "nine": 9, "ten": 10,
                "twenty": 20}

RANK_WORDS = {w for w, v in WORDS.items() if v[0] == "aggregate" and v[1] in ("max", "min")}
# Words any question may use that name nothing in a table.
FILLER = set("""a an the and or of to in on at for with is are was were be been being this that these those what
when where whom whose how why does do did can could should would will shall please me my our your their it its i
we you they them us tell give get got have has had there here any all so just also about across overall as if
only same one ones whole entire amount amounts value values figure figures invoice invoices bill bills payment
payments transaction transactions row rows line lines item items entry entries record records document documents
file files table sheet spreadsheet register ledger data order orders sale sales revenue revenues turnover money spent spend paid pay due
dated made was were currently now ever far yet still than then them much many number statement statements
during went charged place placed raised listed issued booked recorded shown there's expenses expense costs
spending spent spend altogether everything card fall falls fell falling collect collected sell sells sold selling posted post put placed column columns
according repay repaid worked work working allowance allowances write wrote written writing plus logged log logging clocked staff employees
people receive receives receiving""".split())
# Nouns for what a table's rows are: filler, unless the document holds them
# as a value ("orders" where a Type column says Order or Refund).
# Words that name the date a document bears rather than the one it falls due.
OWN_DATE_WORDS = {"dated", "issued", "raised", "booked", "datiert", "ausgestellt", "daté", "datée", "datés", "datées",
                  "émis", "émise", "emitida", "emitidas", "emitido", "emitidos", "emessa", "emesse", "gedateerd"}
ENTITY = set("""amount amounts value values figure figures invoice invoices bill bills payment payments transaction
transactions row rows line lines item items entry entries record records order orders sale sales data money
document documents file files""".split())
PAID_BY = {"pay", "paid", "paying", "settled", "received", "spent"}
INVOICE_STEMS = {"invoic", "bill", "factura", "facture", "fattura", "factuur", "rechnung"}
# Statuses that say a line is settled; every other status a column holds is not.
PAID_STATUSES = {"paid", "settled", "closed", "cleared", "complete", "completed", "reconciled", "cancelled",
                 "canceled", "void", "voided", "received", "fully paid", "written off", "credited",
                 "bezahlt", "beglichen", "erledigt", "storniert", "payé", "payée", "réglé", "réglée", "soldé",
                 "annulé", "pagado", "pagada", "cobrado", "cobrada", "anulado", "pagato", "pagata", "saldato",
                 "annullato", "betaald", "voldaan", "geannuleerd", "zapłacona", "zapłacono", "opłacona",
                 "anulowana", "betald", "betalt", "makulerad", "maksettu", "zaplaceno", "pago"}
OPEN_STATUSES = {"unpaid", "open", "overdue", "outstanding", "partially paid", "partial", "pending", "due",
                 "offen", "überfällig", "fällig", "ouvert", "impayé", "en retard", "pendiente", "vencido",
                 "aperto", "scaduto", "openstaand", "vervallen", "niezapłacona", "nieopłacona", "przeterminowana",
                 "obetald", "förfallen", "maksamatta", "nezaplaceno"}
# A column that only says yes or no of each line ("Billable": Y/N): its
# header used as an adjective ("billable hours") keeps the lines it says yes
# of, and negated ("non-billable") those it says no of.
YES_VALUES = {"y", "yes", "true", "x", "ja", "j", "oui", "o", "sí", "si", "s", "tak", "t", "1", "✓", "ano", "kyllä"}
NO_VALUES = {"n", "no", "false", "nein", "non", "nee", "nej", "nie", "0", "-", "ne", "ei"}
STATUS_HEADER = re.compile(r"status|state|\bstage\b|estado|stato|statut|zustand|\bpaid\b", re.I)
# Header words of the languages the readers serve, and English words for
# one thing, taken as one: a question in English names a German column.
CONCEPTS = {"client": "customer", "kunde": "customer", "cliente": "customer", "klant": "customer",
            "debtor": "customer", "vendor": "supplier", "lieferant": "supplier", "fournisseur": "supplier",
            "proveedor": "supplier", "fornitore": "supplier", "leverancier": "supplier", "creditor": "supplier",
            "betrag": "amount", "montant": "amount", "importe": "amount", "importo": "amount", "bedrag": "amount",
            "datum": "date", "fecha": "date", "rechnung": "invoic", "facture": "invoic", "factura": "invoic",
            "fattura": "invoic", "factuur": "invoic", "bill": "invoic", "estado": "status", "stato": "status",
            "statut": "status", "konto": "account", "compte": "account", "cuenta": "account", "conto": "account",
            "rekening": "account", "abteilung": "department", "dept": "department", "kostenstelle": "cost",
            "centre": "center", "brutto": "gross", "bruto": "gross", "lordo": "gross", "ttc": "gross",
            "netto": "net", "neto": "net", "ht": "net", "ust": "vat", "mwst": "vat", "tva": "vat", "iva": "vat",
            "btw": "vat", "moms": "vat", "spend": "cost", "spent": "cost", "spending": "cost",
            "termin": "due", "förfallodatum": "due", "fälligkeit": "due", "fällig": "due", "échéance": "due",
            "vencimiento": "due", "scadenza": "due", "vervaldatum": "due", "kontrahent": "customer", "kreditor": "supplier", "debitor": "customer", "kunden": "customer", "klanten": "customer", "clients": "customer",
            "kund": "customer", "conta": "account", "débito": "debit", "crédito": "credit", "debe": "debit",
            "haber": "credit", "soll": "debit", "haben": "credit", "cargo": "debit", "abono": "credit",
            "dare": "debit", "avere": "credit", "débit": "debit", "crédit": "credit", "stock": "inventory", "lager": "inventory", "inventar": "inventory",
            "stocks": "inventory",
            # Time is counted in hours: "how much time" asks an Hours column.
            "time": "hour", "hrs": "hour", "hr": "hour", "stunden": "hour", "std": "hour", "heures": "hour",
            "horas": "hour", "ore": "hour", "uren": "hour", "timmar": "hour", "godziny": "hour",
            # a loan's or a lease's schedule
            "zinsaufwand": "interest", "zinsen": "interest", "zins": "interest", "intérêts": "interest",
            "interets": "interest", "intereses": "interest", "interessi": "interest", "rente": "interest",
            "tilgung": "principal", "verbindlichkeit": "liability", "leasingverbindlichkeit": "liability",
            "verplichting": "liability",
            "abschreibung": "depreciation", "afschrijving": "depreciation", "amortización": "depreciation"}
ACTUAL_HEADER = re.compile(r"actual|\bist\b|r[ée]el|effectif|consuntivo|real\b|werkelijk|spent", re.I)
ON_HAND_HEADER = re.compile(r"\b(?:qty|quantity|on\s+hand|in\s+stock|stock|units|menge|bestand|cantidad|existencias|"
                            r"quantit[ée]|quantit[àa]|aantal|voorraad)\b", re.I)
GROSS_HEADER = re.compile(r"gross|brutto|bruto|lordo|\bttc\b|incl|inkl|total", re.I)
OWED_HEADER = re.compile(r"outstanding|open\s+amount|amount\s+(due|open|owing)|balance\s+due|\bdue\b|offen|"
                         r"reste\s+(?:d[ûu]|[àa]\s+payer)|restant|ausstehend|pendiente|residuo|openstaand|"
                         r"restbetrag|solde|\bbalance\b|\bsaldo\b", re.I)
CORPORATE = {"ltd", "limited", "plc", "co", "inc", "llc", "gmbh", "ag", "sa", "sarl", "bv", "nv", "srl", "spa",
             "pty", "corp", "corporation", "company", "kg", "oy", "ab", "as", "sl",
             # "SA de CV", "Sp. z o.o.", "S.r.l.", "Ltda", "Pte", "Pvt", "Sdn Bhd", "HB", "s.r.o."
             "cv", "de", "sp", "z", "o", "oo", "sas", "ltda", "lda", "pte", "pvt", "sdn", "bhd", "kk", "asa",
             "oyj", "hb", "sro", "mbh", "ug"}
SCALE = {"k": 1000, "thousand": 1000, "m": 1000000, "million": 1000000, "bn": 1000000000, "billion": 1000000000}
MONTHS = {name.lower(): i for i, name in enumerate(calendar.month_name) if name}
MONTHS.update({name.lower(): i for i, name in enumerate(calendar.month_abbr) if name})
MONTHS["sept"] = 9
AGG_NAMES = {"sum": "total", "count": "count", "average": "average", "max": "largest", "min": "smallest",
             "list": "rows", "duplicates": "duplicates"}
OP_WORDS = {">": ">", ">=": "≥", "<": "<", "<=": "≤", "=": "=", "!=": "≠"}
DATE_OP_WORDS = {">": "after", ">=": "from", "<": "before", "<=": "until"}

TOKEN = re.compile(r"""
  (?P<date>\d{4}-\d{1,2}-\d{1,2}|\d{1,2}[/.]\d{1,2}[/.]\d{2,4})
 |(?P<ident>(?:[^\W\d_]{1,8}[-/#_]?\d[\w/-]*)|(?:\d+[-/][\w/-]*[^\W\d_][\w/-]*))
 |(?P<number>(?:(?<![\w-])[-−])?(?:[$€£¥₹]\s?)?\d(?:[\d,.'’\u2009\u202f\u00a0]*\d)?(?:\s?(?:k|m|bn|thousand|million|billion)\b)?\s?%?)
 |(?P<word>[^\W\d_]+(?:['’][^\W\d_]+)*)
 |(?P<sym>>=|<=|[<>])
""", re.X)


def stem(word):
    """The one form inflections share: refunds/refund, invoiced/invoice,
    owing/owe. Short words are kept as they are."""
    if re.fullmatch(r"[A-Z]{2,}s", word):
        word = word[:-1]  # "SKUs", "POs": an abbreviation's plural
    w = word.lower().replace("’", "'")
    if w.endswith("'s"):
        w = w[:-2]
    if len(w) <= 3:
        return w
    if w.endswith("ies") and len(w) > 4:
        w = w[:-3] + "y"
    elif w.endswith(("sses", "xes", "ches", "shes")):
        w = w[:-2]
    elif w.endswith("s") and not w.endswith(("ss", "us", "is")):
        w = w[:-1]
    suffix = w.endswith("ing") and len(w) > 5 or w.endswith("ed") and len(w) > 4
    if w.endswith("ing") and len(w) > 5:
        w = w[:-3]
    elif w.endswith("ed") and len(w) > 4:
        w = w[:-2]
    if suffix and len(w) >= 4 and w[-1] == w[-2] and w[-1] in "bgmnprt":
        w = w[:-1]  # topped/top, shipping/ship: the consonant doubled before the ending
    if w.endswith("e") and len(w) > 4:
        w = w[:-1]
    return w


_FILLER_STEMS = {stem(w) for w in FILLER | ENTITY}
_ENTITY_STEMS = {stem(w) for w in ENTITY}
NET_OF = {stem(w) for w in "refund refunds return returns credit credits discount discounts chargeback".split()}


def tokens(text):
    """(kind, text, start, end) of every token of a text."""
    out = []
    for m in TOKEN.finditer(text or ""):
        kind = m.lastgroup
        out.append((kind, m.group(kind).strip(), m.start(), m.end()))
    return out


def value_key(text):
    """The comparable form of a value or of a question's words."""
    return tuple(stem(t[1]) if t[0] == "word" else re.sub(r"[\s/_#-]", "", t[1]).lower() for t in tokens(text))


def parse_number(text):
    """"10,000", "£10k", "1.5m", "1 234,56", "10 000" -> Decimal (None when
    it reads two ways: a bare "1,234" is a thousand here, as people type
    figures in questions)."""
    s = re.sub(r"^[a-z]{3}\s+(?=[\d-])", "", text.strip().lower().replace("’", "'"))  # "CAD 3,000"
    mult = 1
    for suffix, m in sorted(SCALE.items(), key=lambda kv: -len(kv[0])):
        if s.endswith(suffix):
            s, mult = s[: -len(suffix)], m
            break
    negative = s.startswith(("-", "−"))
    s = s.lstrip("-−").strip().strip("$€£¥₹%").strip()
    s = re.sub(r"[\s'\u2009\u202f\u00a0]", "", s)
    if re.fullmatch(r"\d{1,3}(,\d{3})+(\.\d+)?|\d+(\.\d+)?", s):
        s = s.replace(",", "")
    elif re.fullmatch(r"\d{1,3}(\.\d{3})+(,\d+)?|\d+,\d{1,2}", s):
        s = s.replace(".", "").replace(",", ".")
    else:
        return None
    try:
        return Decimal(s) * mult * (-1 if negative else 1)
    except InvalidOperation:
        return None


# -- stage 1: words ------------------------------------------------------------------------

@dataclass
class Word:
    text: str            # as written
    kind: str            # aggregate compare negation group unit status scope between postfix rank
    #                      column value number period filler unknown
    value: object = None
    start: int = 0
    end: int = 0

    def __repr__(self):
        return "%s:%s=%r" % (self.kind, self.text, self.value)


@dataclass(frozen=True)
class Period:
    """Dates from `lo` to `hi` (ISO, inclusive; None = open), or any year's
    `months`; `text` is how the question wrote it."""
    lo: object = None
    hi: object = None
    months: tuple = ()
    text: str = field(default="", compare=False)


def _month_period(month, year, text):
    if year is None:
        return Period(months=(month,), text=text)
    last = calendar.monthrange(year, month)[1]
    return Period(date(year, month, 1).isoformat(), date(year, month, last).isoformat(), text=text)


def _quarter_period(n, year, text):
    months = tuple(range(3 * n - 2, 3 * n + 1))
    if year is None:
        return Period(months=months, text=text)
    last = calendar.monthrange(year, 3 * n)[1]
    return Period(date(year, 3 * n - 2, 1).isoformat(), date(year, 3 * n, last).isoformat(), text=text)


def _year_of(tok):
    return int(tok[1]) if tok and tok[0] == "number" and re.fullmatch(r"(19|20)\d\d", tok[1]) else None


def _day_of(tok):
    if tok and tok[0] in ("number", "ident") and re.fullmatch(r"(\d{1,2})(st|nd|rd|th)?", tok[1].lower()):
        d = int(re.match(r"\d+", tok[1]).group(0))
        return d if 1 <= d <= 31 else None
    return None


class _Values:
    """The values the grammar may match: each listed column's distinct line
    values by their comparable form."""

    def __init__(self, schema):
        self.schema = schema
        self.index = {}   # key tuple -> [(column key, value)]
        self.longest = 1
        self.large = []   # columns looked up value by value
        self.aliases = {}  # (column, value) -> the other names it goes by (a country's code or name)
        self.texts = []   # (column key, value) of free texts, for names written inside them
        header_words = {_concept(w) for c in schema.columns for w in value_key(c.name)}
        for c in schema.columns:
            if c.type not in ("text", "code") or c.role == "currency":
                continue
            values = schema.distinct(c.key)
            if values is None:
                self.large.append(c)
                continue
            if c.type == "text" and c.role != "identifier":
                self.texts.extend((c.key, v) for v in values)
            exact = {value_key(v) for v in values}  # a value of one word is itself, not a prefix
            for v in values:
                k = value_key(v)
                if not k:
                    continue
                self._add(k, c.key, v)
                first = value_key(v.split(None, 1)[0]) if " " in v.strip() else k
                if 1 < len(first) < len(k) and len(v.split(None, 1)[0]) >= 4 and first not in exact:
                    # "Top-up - cheque 100412" asked as "topped up": a compound
                    # word opening the text names every line it opens.
                    self._add(first, c.key, v)
                if "&" in v:
                    # "Plant & machinery" asked as "plant and machinery".
                    self._add(value_key(v.replace("&", " and ")), c.key, v)
                for alias in _country_aliases(v):
                    self._add(value_key(alias), c.key, v)
                    self.aliases[(c.key, v)] = self.aliases.get((c.key, v), ()) + (alias,)
                core = k
                while len(core) > 1 and core[-1] in CORPORATE:
                    core = core[:-1]
                if core != k:
                    self._add(core, c.key, v)
                if len(k) > 1 and k[0].isdigit() and sum(1 for x in values if value_key(x)[1:] == k[1:]) == 1:
                    self._add(k[1:], c.key, v)  # "VAT liability" for "2200 VAT liability"
                elif len(k) > 1 and len(k[0]) >= 4 and k[0] not in FILLER and k[0] not in WORDS \
                        and k[0] not in header_words and k[:1] not in exact:
                    # "Acme" for "Acme Ltd Holdings"; "postage" for every line whose
                    # text starts so ("Postage stamps", "Postage - parcel").
                    self._add(k[:1], c.key, v)

    def containing(self, phrase):
        """The texts that hold a name as whole words ("Revenue
        Commissioners" in "SEPA transfer Revenue Commissioners VAT")."""
        pattern = re.compile(r"(?<!\w)%s(?!\w)" % r"[\s-]+".join(map(re.escape, phrase.split())), re.I)
        return [(c, v) for c, v in self.texts if pattern.search(v)]

    def _add(self, key, col, value):
        hits = self.index.setdefault(key, [])
        if (col, value) not in hits:
            hits.append((col, value))
        self.longest = max(self.longest, len(key))


def _country_aliases(value):
    """A value's other names: a country's names for an ISO code ("BE" ->
    Belgium, Belgique, …), its code for a name; a status or type written in
    another language, its English words ("Cancelado" -> cancelled)."""
    v = value.strip()
    if v.lower() in _VALUE_ALIASES:
        return list(_VALUE_ALIASES[v.lower()])
    if len(v) == 2 and v.isupper() and v in COUNTRIES:
        return COUNTRIES[v]
    code = _COUNTRY_CODE.get(v.lower())
    if code is not None:
        return [code] + [n for n in COUNTRIES[code] if n.lower() != v.lower()]
    return []


FUNCTION_WORDS = {"at", "by", "to", "in", "on", "for", "per", "and", "or", "a", "an", "with", "from", "as", "vs"}


def _columns_index_key(name):
    k = value_key(re.sub(r"([a-z])([A-Z])", r"\1 \2", name).replace("_", " "))
    return tuple(_concept(w) for w in k if w not in ("the", "of"))


def _columns_index(schema):
    index = {}
    for c in schema.columns:
        k = _columns_index_key(c.name)
        if not k:
            continue
        index.setdefault(k, []).append(c.key)
        for a in range(len(k)):
            for b in range(a + 2, len(k) + 1):
                index.setdefault(k[a:b], []).append(c.key)  # "net sales" for "Net sales (EUR)"
        for w in k:
            if w not in ("no", "nr", "id", "#", "number", "num", "ref", "code", "date", "amount", "total") \
                    and (w not in FUNCTION_WORDS or len(k) == 1):
                index.setdefault((w,), []).append(c.key)  # ("at" alone never names "NBV at disposal")
        if k[-1] in ("no", "nr", "id", "number", "num", "#") and len(k) > 1:
            index.setdefault(k[:-1], []).append(c.key)
    return {k: list(dict.fromkeys(v)) for k, v in index.items()}


ABBREVIATIONS = {"inv": "invoic", "amt": "amount", "qty": "quantity", "desc": "description", "ccy": "currency",
                 "cust": "customer", "vend": "supplier", "dt": "date", "acct": "account"}


def _concept(stemmed):
    w = ABBREVIATIONS.get(stemmed, stemmed)
    return _CONCEPT_STEMS.get(w, w)


_CONCEPT_STEMS = {stem(k): stem(v) for k, v in CONCEPTS.items()}


def classify(text, schema):
    """Every token of the question, taken for what it is."""
    toks = tokens(text)
    values = _Values(schema)
    columns = _columns_index(schema)
    # The headers named whole: a part of one that opens with an operator
    # word ("Total employer" of "Total employer cost") is that operator and
    # a name, not the column.
    whole = {k for k, keys in columns.items() if any(_columns_index_key(schema.column(c).name) == k for c in keys)}
    context = _context_words(schema)
    words = []
    i = 0
    n = len(toks)
    lows = [t[1].lower() for t in toks]

    def emit(k, kind, value=None):
        words.append(Word(" ".join(t[1] for t in toks[i:i + k]), kind, value, toks[i][2], toks[i + k - 1][3]))
        return k

    def period_at(j):
        """(tokens used, Period) of a period starting at token j."""
        kind, t, _, _ = toks[j]
        low = t.lower()
        nxt = toks[j + 1] if j + 1 < n else None
        nxt2 = toks[j + 2] if j + 2 < n else None
        if kind == "date":
            return 1, ("date", t)
        if kind == "ident" and re.fullmatch(r"[qh][1-4]", low) and not (low[0] == "h" and low[1] > "2"):
            qn = int(low[1])
            year = _year_of(nxt)
            if low[0] == "h":
                months = tuple(range(1, 7)) if qn == 1 else tuple(range(7, 13))
                if year is None:
                    return 1, Period(months=months, text=t)
                return 2, Period(date(year, months[0], 1).isoformat(),
                                 date(year, months[-1], calendar.monthrange(year, months[-1])[1]).isoformat(),
                                 text="%s %d" % (t.upper(), year))
            return (2 if year else 1), _quarter_period(qn, year, "Q%d%s" % (qn, " %d" % year if year else ""))
        if kind == "word" and (low, nxt[1].lower() if nxt else "") in {k[:2] for k in PHRASES if len(k) == 2
                                                                          and PHRASES[k][0] == "quarter"}:
            qn = PHRASES[(low, nxt[1].lower())][1]
            k = 2
            if nxt2 and nxt2[1].lower() == "of" and _year_of(toks[j + 3] if j + 3 < n else None):
                k = 3
            year = _year_of(toks[j + k] if j + k < n else None)
            return (k + 1 if year else 2), _quarter_period(qn, year, "Q%d%s" % (qn, " %d" % year if year else ""))
        if kind == "word" and PHRASES.get((low, nxt[1].lower() if nxt else ""), ("",))[0] == "half":
            hn = PHRASES[(low, nxt[1].lower())][1]
            months = tuple(range(1, 7)) if hn == 1 else tuple(range(7, 13))
            k = 2
            rest = [x.lower() for x in lows[j + 2:j + 5]]
            if rest[:3] == ["of", "the", "year"]:
                k = 5  # "the first half of the year": no year named
            elif rest[:1] == ["of"] and _year_of(toks[j + 3] if j + 3 < n else None):
                k = 3
            year = _year_of(toks[j + k] if j + k < n else None)
            text = "H%d%s" % (hn, " %d" % year if year else "")
            if year is None:
                return k, Period(months=months, text=text)
            return k + 1, Period(date(year, months[0], 1).isoformat(),
                                 date(year, months[-1], calendar.monthrange(year, months[-1])[1]).isoformat(),
                                 text=text)
        day = _day_of(toks[j]) if kind in ("number", "ident") else None
        if day is not None and nxt and nxt[0] == "word" and nxt[1].lower().rstrip(".") in MONTHS:
            month = MONTHS[nxt[1].lower().rstrip(".")]
            year = _year_of(nxt2)
            return (3 if year else 2), ("day", year, month, day, " ".join(x[1] for x in toks[j:j + (3 if year else 2)]))
        if kind == "word" and low.rstrip(".") in MONTHS:
            month = MONTHS[low.rstrip(".")]
            prev = lows[j - 1] if j else ""
            if low in ("may", "mar", "jun", "dec", "sept", "sep") and t[0].islower() \
                    and prev not in ("in", "during", "for", "of", "since", "before", "after", "until", "from"):
                return 0, None  # "may" the verb
            day = _day_of(nxt)
            if day is not None:
                year = _year_of(nxt2)
                return (3 if year else 2), ("day", year, month, day, " ".join(x[1] for x in toks[j:j + (3 if year else 2)]))
            year = _year_of(nxt)
            return (2 if year else 1), _month_period(month, year, "%s%s" % (calendar.month_name[month],
                                                                               " %d" % year if year else ""))
        year = _year_of(toks[j])
        if year is not None:
            prev = lows[j - 1] if j else ""
            before = words[-1].kind if words else ""
            if before == "compare" and prev not in ("before", "after", "since", "until", "till") \
                    and not (words[-1].value in ("<", ">") and prev in ("than",)):
                return 0, None  # "over 2000" is a figure
            if before == "compare" and prev == "than":
                return 0, None
            return 1, Period(date(year, 1, 1).isoformat(), date(year, 12, 31).isoformat(), text=str(year))
        return 0, None

    def value_at(j):
        """(tokens used, [(column, value)]) of the longest value at token j."""
        best = (0, None)
        # An identifier looked up value by value may be typed in two words ("PO 9999").
        longest = max(values.longest, 2) if values.large else values.longest
        for k in range(min(longest, n - j, 5), 0, -1):
            span = toks[j:j + k]
            if any(s[0] in ("sym", "date") for s in span):
                continue
            key = tuple(stem(s[1]) if s[0] == "word" else re.sub(r"[\s/_#-]", "", s[1]).lower() for s in span)
            hits = values.index.get(key)
            if not hits and k > 1 and all(s[0] == "word" and s[1][:1].isupper() for s in span):
                # A name of capitalised words written inside a line's text,
                # after what kind of payment it was.
                hits = values.containing(" ".join(s[1] for s in span)) or None
            if not hits and k > 1 and any(ch.isdigit() for s in span for ch in s[1]):
                # "inv 004" for INV-004: an identifier typed with a space.
                hits = values.index.get(("".join(key),))
            if hits and k == 1:
                word = span[0][1]
                if span[0][0] == "word" and (word.lower() in WORDS or any(
                        p[0] == word.lower() and len(p) > 1 and p[:2] == tuple(lows[j:j + 2])
                        for p in PHRASES)):
                    hits = None  # an operator word is never a value
                elif span[0][0] == "word" and (len(word) <= 2 or word.lower() in FILLER - ENTITY):
                    # Short and common words only as the document writes them ("BE", "US"),
                    # or as a country's code is written; a common word of more letters
                    # ("posted") where a value is that word alone ("Posted").
                    hits = [(c, v) for c, v in hits if v == word or word in values.aliases.get((c, v), ())
                            and word.isupper() or len(word) > 3 and v.lower() == word.lower()] or None
            if hits:
                return k, hits
            if k <= 2 and any(ch.isdigit() for s in span for ch in s[1]):
                for c in values.large:
                    if c.role == "identifier" or c.type == "code":
                        got = schema.lookup(c.key, "".join(s[1] for s in span))
                        if got is not None:
                            return k, [(c.key, got)]
        return best

    # A column named by figures alone ("31 - 60", "2025"): only its whole
    # name, never a part of it, takes figures for a column.
    by_figures = {_columns_index_key(c.name) for c in schema.columns if c.name[:1].isdigit()}

    def column_at(j):
        for k in range(min(4, n - j), 0, -1):
            span = toks[j:j + k]
            if any(s[0] not in ("word", "number") for s in span):
                continue
            key = tuple(_concept(stem(s[1])) if s[0] == "word" else w for s, w in zip(span, lows[j:j + k]))
            if k > 1 and lows[j] in WORDS and WORDS[lows[j]][0] == "aggregate" and key not in whole:
                continue
            if span[0][0] != "word" and (k < 2 or key not in by_figures):
                continue
            hits = columns.get(key)
            if hits:
                return k, hits
        return 0, None

    while i < n:
        kind, t, _, _ = toks[i]
        low = lows[i]
        if kind == "word" and re.fullmatch(r"[A-Z]{3}", t) and i + 1 < n and toks[i + 1][0] == "number" \
                and words and words[-1].kind in ("compare", "compare?", "between"):
            # "over CAD 3,000": the currency of the figure that follows; the
            # comparison waits for it.
            toks[i + 1] = (toks[i + 1][0], t + " " + toks[i + 1][1], toks[i][2], toks[i + 1][3])
            i += 1
            continue
        if kind == "sym":
            i += emit(1, "compare", {">": ">", "<": "<", ">=": ">=", "<=": "<="}[t])
            continue
        if kind == "word" and re.fullmatch(r"[A-Z]{3}", t) and i + 1 < n and stem(lows[i + 1]) in _ENTITY_STEMS:
            # "USD transactions": the lines in that currency, where a column names each line's.
            held = [(c.key, t) for c in schema.columns if c.role == "currency" and t in (schema.distinct(c.key) or ())]
            if held:
                i += emit(1, "value", held[:1])
                continue
        if kind == "word" and low in SIDE_WORDS and (side_column(schema) is not None or i + 1 < n and lows[i + 1] in (
                "balance", "balances") and _account_balances(schema) is not None) and not value_at(i)[0] > 1:
            # "the Soll postings", "debits to 4920": the lines a debit/credit
            # marks column puts on that side.
            i += emit(1, "side", SIDE_WORDS[low])
            continue
        # A column named in several words ("Over 90 days", "Paid in") before
        # the operators its words could be.
        col_used, cols = column_at(i)
        if col_used >= 2:
            i += emit(col_used, "column", cols)
            continue
        # So is a value of several words ("Per diem", "Paid in advance").
        val_used, hits = value_at(i)
        if val_used >= 2 and kind == "word" and (low not in WORDS or all(re.search(
                r"(?i)(?<!\w)%s-%s(?!\w)" % (re.escape(low), re.escape(lows[i + 1])), v) for _, v in hits)):
            # An operator word opens a value only as the first part of a word
            # the document writes with a hyphen ("top up" for "Top-up").
            i += emit(val_used, "value", hits)
            continue
        if low == "before" and i + 1 < n and stem(lows[i + 1]) in FEE_WORDS and _fee_column(schema) is not None:
            # "before fees": the amount the fee is taken from.
            i += emit(2, "beforefees")
            if i + 1 < n and lows[i] in ("and", "or") and stem(lows[i + 1]) in NET_OF:
                i += emit(2, "beforerefunds")  # "before fees and refunds": the refunds are not taken off
            continue
        if low == "before" and i + 1 < n and stem(lows[i + 1]) in NET_OF:
            i += emit(2, "beforerefunds")
            continue
        if low in ("end", "start", "beginning") and i + 1 < n and lows[i + 1] == "of" and _edge_column(
                schema, "closing" if low == "end" else "opening", only=False) is not None:
            # "the balance at the end of June" on a schedule with a closing balance column.
            i += emit(2, "edge", "closing" if low == "end" else "opening")
            continue
        if low in ("over", "across", "throughout") and i + 2 < n and lows[i + 1] in ("the", "this", "its", "our"):
            # "interest paid over this schedule", "over the lease term": all of it, no filter.
            span = 4 if i + 3 < n and lows[i + 3] in WHOLE_SPAN else 3 if lows[i + 2] in WHOLE_SPAN else 0
            if span:
                i += emit(span, "filler")
                continue
        if low in CHEQUE_WORDS and not (i and lows[i - 1] in ("by", "per", "via", "with")) \
                and _cheque_column(schema) is not None:
            # "the largest check we wrote": the lines with a cheque number,
            # not the deposits and transfers beside them.
            i += emit(1, "cheques", _cheque_column(schema).key)
            continue
        if low in ("after", "before") and i + 1 < n:
            # "the balance after the payment on 30/09": a schedule's row
            # closes after its payment and opens before it.
            k = i + 2 if lows[i + 1] == "the" and i + 2 < n else i + 1
            if stem(lows[k]) in INSTALMENT and _edge_column(
                    schema, "closing" if low == "after" else "opening") is not None:
                i += emit(k + 1 - i, "edge", "closing" if low == "after" else "opening")
                continue
        if low in ("more", "less") and i >= 2 and lows[i - 2:i] == ["how", "much"] and "than" in lows[i + 1:]:
            # "How much more in Q4 than in Q1": a difference of two figures.
            i += emit(1, "difference", low)
            continue
        if low == "than" and words and any(w.kind == "difference" for w in words):
            i += emit(1, "than")
            continue
        # Operator phrases, longest first.
        hit = None
        for k in (3, 2, 1):
            if i + k <= n and all(toks[x][0] == "word" for x in range(i, i + k)):
                p = PHRASES.get(tuple(lows[i:i + k]))
                if p is not None:
                    hit = (k, p)
                    break
        if hit and hit[1][0] not in ("quarter", "half"):
            i += emit(hit[0], hit[1][0], hit[1][1])
            continue
        used, period = period_at(i)
        if used:
            i += emit(used, "period", period)
            continue
        prev = words[-1] if words else None
        if kind in ("number", "ident") and prev is not None and prev.kind == "aggregate" \
                and prev.value in ("max", "min") and re.fullmatch(r"\d{1,3}", t):
            i += emit(1, "rank", int(t))
            continue
        if kind == "number" and prev is not None and prev.kind == "compare?" and prev.text.lower() == "from" \
                and re.fullmatch(r"\d{1,2}", t) and 1 <= int(t) <= 31 and i + 2 < n \
                and lows[i + 1] in ("to", "until", "till", "through"):
            used, period = period_at(i + 2)
            if used and isinstance(period, tuple) and period[0] == "day":
                # "from 4 to 13 March": both days of the month, as "between 4 and 13 March".
                prev.kind = "between"
                i += emit(1, "number", Decimal(t))
                i += emit(1, "filler")
                continue
        if kind == "word" and low == "to" and prev is not None and prev.kind == "period" and len(words) >= 2 \
                and words[-2].kind == "compare?" and words[-2].text.lower() == "from":
            # "from 4 March to 13 March": the second date closes the range.
            i += emit(1, "compare", "<=")
            continue
        if kind == "number" and prev is not None and prev.kind in ("compare", "compare?") and i + 1 < n \
                and lows[i + 1] in ("days", "day") and re.fullmatch(r"\d{1,3}", t):
            # "more than 60 days (old)": an age, for an aging's buckets.
            k = 2 + (i + 2 < n and lows[i + 2] in ("old", "overdue", "late"))
            k += k == 2 and lows[i + 2:i + 4] == ["past", "due"] and 2  # "more than 60 days past due"
            i += emit(k, "age", int(t))
            continue
        if kind == "number" and prev is not None and prev.kind in ("compare", "compare?", "between") \
                or kind == "number" and prev is not None and prev.kind == "filler" and prev.text.lower() == "and" \
                and len(words) > 2 and words[-3].kind == "between":
            got = parse_number(t)
            i += emit(1, "number" if got is not None else "unknown", got)
            continue
        if kind == "word" and low in WORDS and WORDS[low][0] in ("aggregate", "status", "negation", "compare",
                                                                 "direction") \
                and not (low == "open" and value_at(i)[0] > 1):
            i += emit(1, *WORDS[low])
            continue
        used, hits = value_at(i)
        col_used, cols = column_at(i)
        after_group = prev is not None and prev.kind == "group"
        if used and (used >= col_used and not after_group or not col_used):
            i += emit(used, "value", hits)
            continue
        if col_used:
            i += emit(col_used, "column", cols)
            continue
        if kind == "word" and low in WORDS:
            i += emit(1, *WORDS[low])
            continue
        if kind == "word" and low in NUMBER_WORDS and any(lows[x] in RANK_WORDS for x in range(n)):
            # "the three largest": how many to rank.
            i += emit(1, "rank", NUMBER_WORDS[low])
            continue
        if kind == "number":
            got = parse_number(t)
            if re.fullmatch(r"\d{1,3}", t) and any(lows[x] in RANK_WORDS for x in range(n)):
                # "the 2 biggest", "which 3 customers … largest": how many to rank.
                i += emit(1, "rank", int(t))
                continue
            if got is not None and prev is not None and prev.kind == "aggregate" and prev.value in ("max", "min"):
                i += emit(1, "rank", int(got))
                continue
            i += emit(1, "number" if got is not None else "unknown", got)
            continue
        if kind == "word" and stem(low) in NET_OF and prev is not None and (
                prev.kind == "netof" or prev.text.lower() == "after"):
            # "net of refunds" where no line is called a refund: every line
            # counts with its own sign, and that is all it says.
            i += emit(1, "netof")
            continue
        if kind == "word" and low in LOSS_WORDS | GAIN_WORDS:
            gl = [c for c in schema.columns if c.type == "amount" and GAIN_LOSS_HEADER.search(c.name)]
            if len(gl) == 1:
                # "loss" of a "Gewinn/(Verlust)" column, in whichever language its header is.
                i += emit(1, "column", [gl[0].key])
                continue
        if kind == "word" and low in ("paid", "settled") and i and lows[i - 1] in ("are", "is", "were", "was", "been",
                                                                               "be", "got", "get"):
            # "invoices that are paid", "how much was paid": said of the lines, not filler.
            i += emit(1, "status", "paid")
            continue
        if kind == "word" and (low in FILLER or stem(low) in _FILLER_STEMS):
            i += emit(1, "filler")
            continue
        if kind == "word" and low in BALANCE_WORDS:
            i += emit(1, "balance")
            continue
        if kind == "word" and len(low) > 2 and _concept(stem(low)) in context:
            # "claims" asked of claims.xlsx, "Fenwick" of the ledger titled
            # "Customer account: Fenwick Builders Ltd": the whole table is
            # about it, so it selects nothing further.
            i += emit(1, "context")
            continue
        if kind == "word" and low == "gross" and _fee_column(schema) is not None and value_at(i + 1)[0]:
            # "gross charges" on an export of amount, fee and net: the charges' amount before the fee.
            i += emit(1, "beforefees")
            continue
        if kind == "word" and low in ("net", "netto", "neto") and isinstance(schema.measure, tuple) \
                and schema.measure[0] == "dc":
            # "net sales" where no column is net of tax: a ledger's lines, credits less debits.
            i += emit(1, "netside")
            continue
        if kind == "word" and low in BASIS_WORDS and any(H_TAX.search(c.name) for c in schema.columns):
            # "the net total", "gross sales" where no column is headed so but
            # headers name a tax: the amounts before (or with) it.
            i += emit(1, "basis", BASIS_WORDS[low])
            continue
        i += emit(1, "unknown")
    return words


def _context_words(schema):
    """The stems of the words of a table's document name, sheet name and
    title rows: what every row of it is about."""
    profile = getattr(schema, "profile", None)
    if profile is None:
        return set()
    texts = [re.sub(r"\.\w{1,5}$", "", profile.doc.name), profile.table.name]
    texts += [text for _, text in getattr(profile.typed, "titles", None) or ()]
    out = set()
    for text in texts:
        for w in re.findall(r"[^\W\d_]+", re.sub(r"([a-z])([A-Z])", r"\1 \2", text or "").replace("_", " ")):
            if len(w) > 2 and w.lower() not in FILLER and w.lower() not in WORDS:
                out.add(_concept(stem(w)))
    return out


def context_hits(text, schema):
    """How many words of a question name what a table is about (its
    document, sheet, caption or title)."""
    profile = getattr(schema, "profile", None)
    if profile is None:
        return 0
    # Nouns for what rows are ("payments") count here: a caption is made of them.
    texts = [re.sub(r"\.\w{1,5}$", "", profile.doc.name), profile.table.name]
    texts += [t for _, t in getattr(profile.typed, "titles", None) or ()]

    def stems(text):
        return {_concept(stem(w)) for w in re.findall(r"[^\W\d_]+", (text or "").replace("_", " "))
                if len(w) > 2 and w.lower() not in FILLER - ENTITY and w.lower() not in WORDS}

    return len(stems(text) & set().union(*map(stems, texts)))


# -- stage 2: the query value -------------------------------------------------------------

@dataclass(frozen=True)
class Filter:
    column: str           # a column key, or "measure"
    op: str               # in, not in, >, >=, <, <=, between, period
    values: tuple
    measure: object = None
    text: str = field(default="", compare=False)


@dataclass
class Query:
    aggregate: object = None
    measure: object = None
    filters: list = field(default_factory=list)
    group: object = None
    date_key: object = None
    having: object = None
    rank: object = None
    unknown: list = field(default_factory=list, compare=False)
    unapplied: list = field(default_factory=list, compare=False)
    lines_before_tax: bool = False  # "before VAT" of an invoice whose tax is on rows below its lines
    by_size: bool = False  # ranked by size whatever the sign (a variance)
    words: list = field(default_factory=list, compare=False, repr=False)


# "Gain/(Loss)", "Profit/Loss", "Surplus/(deficit)": one signed column
# holding two sides, the one after the slash below zero ("Gross (GBP)" is
# one side in a currency).
TWO_SIDED = re.compile(r"^\s*([^\W\d_]+)\s*/\s*\(?\s*([^\W\d_]+)\s*\)?\s*$")


def signed_side(col, word):
    """"out" where a word names the side below zero of a two-sided column
    ("losses" of "Gain/(Loss)"), "in" the side above, else None."""
    m = TWO_SIDED.match(col.name or "")
    if not m or GAIN_LOSS_HEADER.search(col.name):
        return None  # (a gain/(loss) column is read by its own words)
    w = stem(word.lower())
    if w == stem(m.group(2).lower()):
        return "out"
    if w == stem(m.group(1).lower()):
        return "in"
    return None


def _status_column(schema):
    cands = []
    for c in schema.columns:
        if c.type not in ("text", "code") or c.role in ("identifier", "currency"):
            continue
        values = schema.distinct(c.key)
        if not values:
            continue
        lows = {v.lower() for v in values}
        score = (2 if STATUS_HEADER.search(c.name) else 0) + (1 if c.role == "category" else 0) + \
            (1 if lows & PAID_STATUSES else 0) + (1 if lows & OPEN_STATUSES else 0)
        if score >= 2:
            cands.append((score, -c.index, c))
    return max(cands, key=lambda x: x[:2])[2] if cands else None


def flag_values(schema, col):
    """(yes values, no values) of a column holding only yes and no on its
    lines, else None."""
    if col.type not in ("text", "code") or col.role in ("identifier", "currency"):
        return None
    values = schema.distinct(col.key)
    if not values or len(values) > 4:
        return None
    yes = tuple(v for v in values if v.strip().lower() in YES_VALUES)
    no = tuple(v for v in values if v.strip().lower() in NO_VALUES)
    if not yes or not no or len(yes) + len(no) != len(values):
        return None
    return yes, no


def _paid_flag(schema):
    """(column, (yes, no)) of the one yes/no column headed as paid, else None."""
    found = [(c, flag_values(schema, c)) for c in schema.columns if PAID_HEADER.search(c.name)]
    found = [(c, f) for c, f in found if f is not None]
    return found[0] if len(found) == 1 else None


def _sparse(schema, key):
    """Does a column leave some line rows blank?"""
    return schema.conn.execute("SELECT 1 FROM %s WHERE _role = 'line' AND (%s IS NULL OR %s = '') LIMIT 1" % (
        schema.table, key, key)).fetchone() is not None


PAID_HEADER = re.compile(r"\bpaid\b|r[ée]gl[ée]|bezahlt|beglichen|pagad|pagat|cobrad|betaald|voldaan|betal[dt]|received|"
                         r"settled|encaiss|uhrazen|zaplacen|maksettu|zap[łl]acon|op[łl]acon", re.I)
# What a question says of what is left to pay, where it asks about that.
OWED_WORDS = {"due", "owed", "owe", "owes", "owing", "outstanding", "open", "unpaid", "left", "remaining",
              "balance", "still"}


def _invoicing(words):
    """Does the question ask what was invoiced ("how much did we invoice",
    "invoiced in February"), with no word of what is left to pay?"""
    lows = [w.text.lower() for w in words]
    if any(x in OWED_WORDS for x in lows):
        return False
    return any(x in ("invoiced", "billed", "invoicing", "billing") or x in ("invoice", "bill") and k
               and lows[k - 1] in ("we", "did", "i", "you") for k, x in enumerate(lows))


PAY_VERBS = {"pay", "pays", "paid", "paying", "receive", "receives", "received"}
PAYMENT_VALUE = re.compile(r"^\s*(?:payments?|zahlung(?:en|seingang)?|paiements?|r[èe]glements?|pagos?|pagamento|"
                           r"pagamenti|betalingen|betaling|receipts?)\s*$", re.I)


def _payment_lines(schema, q):
    """"How much did customers pay us": where a column says what kind of
    line each is (Invoice, Payment, Credit Memo), the payment lines; a
    question already choosing by that column is left as it is."""
    for c in schema.columns:
        if c.type not in ("text", "code") or c.role in ("identifier", "currency") \
                or any(f.column == c.key for f in q.filters):
            continue
        values = schema.distinct(c.key) or []
        paying = [v for v in values if PAYMENT_VALUE.match(v)]
        if len(paying) == 1 and len(values) > 1:
            q.filters.append(Filter(c.key, "in", tuple(paying)))
            return


def _billed_column(schema, owed):
    """The key of the lines' own amount beside what is left to pay on them
    (the first amount column that is neither that nor what was paid), or None."""
    billed = [c for c in schema.columns if c.type == "amount" and c.role == "amount" and c is not owed
              and not PAID_HEADER.search(c.name)]
    return billed[0].key if billed else None


def _remainder_column(schema):
    """The one amount column holding what is left to pay on each line,
    beside the lines' own amount, or None."""
    found = [c for c in schema.columns if c.type == "amount" and OWED_HEADER.search(c.name)]
    others = [c for c in schema.columns if c.type == "amount" and c.role == "amount" and c not in found]
    return found[0] if len(found) == 1 and others else None


def open_statuses(schema, col):
    flags = flag_values(schema, col) if PAID_HEADER.search(col.name) else None
    if flags is not None:
        return flags[1]  # a status column that says "Paid: Yes/No": its no is the open line
    return tuple(v for v in schema.distinct(col.key) if v.strip().lower() not in PAID_STATUSES)


def _subject_position(words, k):
    """Is the column word at k what the question is about: its first
    content word, or right after "which", "how many", "top 2"?"""
    before = [x for x in words[:k] if x.kind != "filler" or x.text.lower() in ("which", "what")]
    if not before:
        return True
    last = before[-1]
    return last.kind == "rank" or last.kind == "aggregate" and last.value in ("list", "count", "max", "min") \
        or last.text.lower() in ("which", "what")


def _plural(text):
    last = text.lower().split()[-1]
    return last.endswith("s") and stem(last) != last


@dataclass
class _Notes:
    """What single words note about a question, read when its query is assembled."""
    in_total: bool = False         # "customers owing more than X in total": a threshold on groups
    net_of: bool = False           # "net of refunds", "after refunds": they count in, not filtered to
    basis: object = None           # "gross" or "net": with or without tax
    direction: object = None       # "out" or "in": money paid out or in
    balance: bool = False          # "balance" with no balance column: the net of every line
    net_side: bool = False         # "net sales" on a ledger: one side less the other
    before_fees: bool = False      # "gross", "before fees": the amount a fee is taken from
    before_refunds: object = None  # "before refunds": the refund lines left out
    difference: object = None      # "more" or "less": "how much more in Q4 than in Q1"
    span: object = None            # (months, text): "the full year" of a table with its periods as columns
    settle: bool = False           # paying a card off
    contribution: object = None    # "employer contributions": every column the word before names, added
    deducted: bool = False         # "deducted from pay": the employee's column, not the employer's


# The word kinds that only note something: the note a word of the kind sets,
# and what it sets it to.
NOTE_OF_KIND = {
    "scope": ("in_total", lambda w: True),
    "netof": ("net_of", lambda w: True),
    "basis": ("basis", lambda w: w.value),
    "direction": ("direction", lambda w: w.value),
    "balance": ("balance", lambda w: True),
    "netside": ("net_side", lambda w: True),
    "beforefees": ("before_fees", lambda w: True),
    "beforerefunds": ("before_refunds", lambda w: w.text),
    "difference": ("difference", lambda w: w.value),
    "span": ("span", lambda w: (w.value, w.text)),
    "settle": ("settle", lambda w: True),
    "contribution": ("contribution", lambda w: w.text),
    "deducted": ("deducted", lambda w: True),
}
# A column headed for what the employer pays rather than what is taken off pay.
# A column of differences either way: its largest is the furthest from nought.
VARIANCE_HEADER = re.compile(r"\bvariance|\bdifference|\bdiff\b|abweichung|differenz|[ée]cart|desviaci[óo]n|"
                             r"scostamento|afwijking|verschil", re.I)
EMPLOYER_HEADER = re.compile(r"\bemployer|\bER\b|arbeitgeber|\bAG\b|employeur|patronal|empleador|datore|werkgever|"
                             r"pracodawc", re.I)
TOTAL_HEADER = re.compile(r"\b(?:total|totals|gesamt|summe|totale?|totaal|razem)\b", re.I)


def build(words, schema):
    words = _code_ranges(words, schema)
    q = Query(words=words)
    q.unknown = [w.text for w in words if w.kind == "unknown"]
    measure_named = None
    subject = None
    values = {}        # column -> ([values], [negated values])
    negate = False
    pending = None     # a comparison waiting for its figure or date
    between = None
    periods = []       # (op, Period or day tuple, text)
    date_named = None
    status_open = None
    notes = _Notes()
    group_next = False
    rank_n = None
    rank_dir = None
    against = None     # (comparison, column): a figure compared with another column
    date_strong = False
    spend = False      # spending on a card
    age = None         # ("> ", days): an aging's buckets older than that
    than_at = None     # how many periods came before "than"
    adjectives = set()  # positions of column words read as a yes/no filter ("billable")
    named = []         # (position, word, columns) of the columns the question names
    measure_word = None  # (word, its numeric columns) that named the measure
    side_named = None  # (column key, "in" or "out") of a side of a two-sided column the question names
    side_asked = None  # "debit" or "credit": the lines marked as booked on that side
    rate_named = None  # the rates' column, named for the rate a filter holds
    for k, w in enumerate(words):
        prev = words[k - 1] if k else None
        if w.kind == "coderange":
            q.filters.append(w.value)
            continue
        if w.kind in ("filler", "unknown") and w.text.lower() in OWN_DATE_WORDS and schema.date_key is not None:
            # "dated", "issued": the document's own date, whatever "due" said before.
            date_named, date_strong = schema.date_key, True
            continue
        if w.kind == "aggregate":
            if w.value in ("max", "min"):
                rank_dir = "desc" if w.value == "max" else "asc"
                if w.text.lower() in ("top", "bottom") and q.aggregate in ("sum", None):
                    q.aggregate = q.aggregate or w.value
                    continue
            if q.aggregate is None or q.aggregate == "list" and w.value != "list" \
                    or q.aggregate == "sum" and w.value in ("count", "average", "duplicates"):
                q.aggregate = w.value
            if group_next and w.value == "sum":
                # "top 2 customers by total": ranked by their totals, not grouped by a column.
                group_next = False
        elif w.kind == "rank":
            rank_n = w.value
        elif w.kind == "negation":
            negate = True
        elif w.kind in ("compare", "compare?"):
            if w.kind == "compare?" and not (k + 1 < len(words) and words[k + 1].kind in ("number", "period")):
                continue
            pending = w.value if not negate else {">": "<=", ">=": "<", "<": ">=", "<=": ">"}[w.value]
            negate = False
        elif w.kind == "postfix":
            if q.filters and q.filters[-1].column == "measure":
                last = q.filters.pop()
                q.filters.append(Filter("measure", w.value, last.values, last.measure))
            elif periods:
                op, p, text = periods.pop()
                periods.append((w.value, p, text))
        elif w.kind == "between":
            between = []
        elif w.kind == "number":
            if between is not None:
                between.append(w.value)
                if len(between) == 2:
                    q.filters.append(Filter("measure", "between", tuple(sorted(between))))
                    between = None
                # ("between 1 and 28 February": the 1 waits for its month)
            elif pending is not None:
                q.filters.append(Filter("measure", pending, (w.value,)))
                pending = None
            elif w.text.endswith("%") and _rate_filter(schema, w.value) is not None:
                # "at 8%": the lines at that rate, where a column holds rates.
                q.filters.append(_rate_filter(schema, w.value))
            elif w.text.endswith("%") and _column_at_rate(schema, w.value, words) is not None:
                # "IVA at 10%" where each rate has a column ("Cuota IVA 10%"): that column.
                measure_named = _column_at_rate(schema, w.value, words)
            else:
                q.unknown.append(w.text)
        elif w.kind == "period":
            if between is not None:
                if len(between) == 1 and isinstance(between[0], Decimal) and isinstance(w.value, tuple) \
                        and w.value[0] == "day" and 1 <= between[0] <= 31:
                    # "between 1 and 28 February 2026": the first day shares the month.
                    _, year, month, _, _ = w.value
                    between[0] = ("day", year, month, int(between[0]), "%d" % between[0])
                between.append(w.value)
                if any(isinstance(b, Decimal) for b in between):
                    q.unknown.append(w.text)
                    between = None
                elif len(between) == 2:
                    periods.append((">=", between[0], w.text))
                    periods.append(("<=", between[1], w.text))
                    between = None
            else:
                periods.append((pending, w.value, w.text))
                pending = None
        elif w.kind == "side":
            side_asked = w.value
        elif w.kind == "status":
            status_open = not negate if w.value == "open" else negate if w.value == "paid" else None
            negate = False
        elif w.kind in NOTE_OF_KIND:
            note, value = NOTE_OF_KIND[w.kind]
            setattr(notes, note, value(w))
        elif w.kind == "balancecol":
            # "the closing balance of Ventas": the column that holds it, where one does.
            from .checks import CLOSING_COLUMN, OPENING_COLUMN
            pattern = CLOSING_COLUMN if w.value == "closing" else OPENING_COLUMN
            found = [c for c in schema.columns if c.type == "amount" and pattern.search(c.name)]
            if len(found) == 1 and measure_named is None:
                measure_named = found[0].key
            else:
                notes.balance = True
        elif w.kind == "age":
            age = (pending or ">", w.value)
            pending = None
        elif w.kind == "than":
            than_at = len(periods)
        elif w.kind == "stockout":
            # Out of stock: nothing on hand, in the one column that counts it.
            held = [c for c in schema.columns if c.type in ("number", "amount") and c.role != "identifier"
                    and ON_HAND_HEADER.search(c.name)]
            if len(held) == 1:
                q.filters.append(Filter(held[0].key, "<=", (Decimal(0),)))
            else:
                q.unapplied.append("“%s” (no one column counts what is on hand)" % w.text)
        elif w.kind == "filler" and w.text.lower() in SPEND_WORDS:
            spend = True
        elif w.kind == "group":
            group_next = True
        elif w.kind == "unit":
            if group_next or w.text.lower().endswith("ly") or prev is not None and prev.kind == "group":
                q.group = w.value
                group_next = False
            else:
                q.unknown.append(w.text)
        elif w.kind == "column":
            cols = [schema.column(c) for c in w.value]
            flag = flag_values(schema, cols[0]) if len(cols) == 1 and not group_next else None
            if flag is not None:
                q.filters.append(Filter(cols[0].key, "in", flag[1] if negate else flag[0]))
                negate = False
                adjectives.add(k)
                continue
            named.append((k, w, cols))
            edge = next((x.value for x in words if x.kind == "edge"), None)
            edged = [c for c in cols if c.type == "amount" and _edge_pattern(edge).search(c.name)] \
                if edge is not None else []
            if len(cols) > 1 and len(edged) == 1:
                # "balance" names both the opening and the closing balance; "at
                # the end of" says which.
                cols = edged
            # A figure named by a word both a rate and an amount hold ("VAT"): the amount.
            # Of several columns the word names ("Beløb ekskl. moms", "Moms",
            # "Beløb inkl. moms"), the one it names alone comes first.
            numeric = sorted((c for c in cols if c.type in ("amount", "number", "percent")),
                             key=lambda c: (c.type != "amount", _bare_header(c.name) != w.text.lower()))
            dates = [c for c in cols if c.type == "date"]
            groupable = [c for c in cols if c.type in ("text", "code") and c.role != "identifier"]
            if group_next and prev is not None and prev.text.lower() == "by" and k >= 2 \
                    and words[k - 2].text.lower() in PAID_BY and cols[0].type == "code" \
                    and schema.conn.execute("SELECT 1 FROM %s WHERE _role = 'line' AND (%s IS NULL OR %s = '') "
                                            "LIMIT 1" % (schema.table, cols[0].key, cols[0].key)).fetchone():
                # "paid by check" where some lines have a check number: the
                # lines paid that way, not a total per check.
                group_next = False
                q.filters.append(Filter(cols[0].key, "present", ()))
                continue
            if group_next:
                group_next = False
                if numeric and (q.aggregate in ("max", "min") or rank_dir):
                    measure_named = numeric[0].key  # "largest invoice by amount": what to rank by
                elif groupable:
                    q.group = groupable[0].key
                elif dates:
                    q.group = "month"
                    date_named = dates[0].key
                elif numeric:
                    measure_named = numeric[0].key
                else:
                    q.unapplied.append("grouping by “%s” (it identifies single rows)" % w.text)
                continue
            if dates:
                # "due" names the due date more surely than "invoices" names the invoice date.
                strong = w.text.lower() not in ENTITY
                if date_named is None or strong and not date_strong:
                    date_named, date_strong = dates[0].key, strong
            if numeric and pending is not None and measure_named is not None and numeric[0].key != measure_named \
                    or numeric and pending is not None and measure_named is None and numeric[0].key != schema.measure:
                # "over budget": one figure against another column, row by row.
                against = (pending, numeric[0].key)
                pending = None
            elif numeric and (signed_side(numeric[0], w.text) is not None or GAIN_LOSS_HEADER.search(numeric[0].name)
                              and w.text.lower() in LOSS_WORDS | GAIN_WORDS):
                # "the biggest loss" of "Gain/(Loss)", "deficit" of
                # "Surplus/(Deficit)": that column, whatever an earlier word
                # named ("which disposal"), on that side.
                measure_named = numeric[0].key
                measure_word = (w, numeric)
                if signed_side(numeric[0], w.text) is not None:
                    side_named = (numeric[0].key, signed_side(numeric[0], w.text))
            elif numeric and (measure_named is None or measure_named == rate_named):
                if numeric[0].type == "percent" and any(f.op == "rate" and f.column == numeric[0].key
                                                        for f in q.filters):
                    # "sold at the 8% rate": the word names the column the rate
                    # is a value of; the figure asked for may follow.
                    rate_named = measure_named = numeric[0].key
                    continue
                if numeric[0].type == "percent" and k + 1 < len(words) and words[k + 1].kind == "column" \
                        and any(schema.column(c).type == "amount" for c in words[k + 1].value):
                    # "FX fees": the rate's word says which fees; the fee column is the figure.
                    rate_named = measure_named = numeric[0].key
                    continue
                measure_named = numeric[0].key
                measure_word = (w, numeric)
                head = next((words[j] for j in range(k - 1, -1, -1) if j not in adjectives), None)
                if numeric[0].type == "number" and head is not None and head.kind == "aggregate" \
                        and head.value == "count" and head.text.lower() in ("how many", "number of"):
                    q.aggregate = "sum"  # "how many hours": the hours added up, not the rows counted
            elif numeric and measure_word is not None and notes.contribution is not None \
                    and {c.key for c in cols} & {c.key for c in measure_word[1]}:
                # "pension contributions, employer and employee": words that say
                # whose of the columns already named, not columns of their own.
                pass
            elif numeric and measure_word is not None and prev is measure_word[0] and len(numeric) == 1 \
                    and numeric[0] not in measure_word[1] and (len(measure_word[1]) > 1 or (
                        measure_word[1][0].type == "percent" and numeric[0].type == "amount")):
                # "sales tax" over "Gross Sales", "Taxable Sales" and "Tax
                # Collected", "FX fees" over "FX Rate" and "Fee EUR": of two
                # words naming columns, the last is the figure, the one
                # before it only says which kind.
                measure_named = numeric[0].key
                measure_word = (w, numeric)
            elif numeric and isinstance(measure_named, str) and k >= 2 and prev.kind == "filler" \
                    and prev.text.lower() in ("and", "plus") and words[k - 2].kind == "column" \
                    and measure_named in words[k - 2].value and numeric[0].key != measure_named:
                # "GST and PST": both taxes, line by line.
                first, second = schema.column(measure_named), numeric[0]
                if first.type == second.type == "amount" and first.currency == second.currency \
                        and first.exponent == second.exponent:
                    measure_named = ("add", measure_named, second.key)
                else:
                    q.unapplied.append("“%s and %s” together (they are not amounts in one currency)" % (
                        words[k - 2].text, w.text))
            elif groupable and q.group is None and _subject_position(words, k) \
                    and (_plural(w.text) or prev is not None and prev.text.lower() in ("which", "what")):
                # "which customers …", "top 2 customers …", "customers owing …": the
                # question is about the customers, one figure each.
                subject = groupable[0].key
        elif w.kind == "value" and stem(w.text.split()[-1]) in NET_OF \
                and (notes.net_of or pending == ">" and prev is not None and prev.text.lower() == "after"):
            notes.net_of, pending = False, None  # every line counts, the refunds with their own sign
        elif w.kind == "value":
            col, _ = w.value[0]
            same = [v for c, v in w.value if c == col]
            pos, neg = values.setdefault(col, ([], []))
            (neg if negate else pos).extend(v for v in same if v not in pos and v not in neg)
            negate = False
        # filler and unknown words change nothing
    if measure_word is not None and measure_named == measure_word[1][0].key:
        measure_named = _by_payer(schema, q, notes, *measure_word) or measure_named
    elif notes.contribution is not None:
        q.unknown.append(notes.contribution)
    # -- assemble
    if measure_named is not None and measure_named == rate_named \
            or isinstance(measure_named, str) and any(f.op == "rate" and f.column == measure_named for f in q.filters):
        # "the rate of 8%", "at the 8% rate": the column the rate is a value
        # of, not the figure asked for.
        measure_named = None
    for w in words:
        if w.kind == "cheques" and not any(f.column == w.value and f.op == "numbered" for f in q.filters):
            q.filters.append(Filter(w.value, "numbered", ()))
    edge = next((w.value for w in words if w.kind == "edge"), None)
    if measure_named is None and edge is not None and _edge_column(schema, edge) is not None:
        # "the balance before the repayment": the column the edge names, whatever word named the balance.
        measure_named = _edge_column(schema, edge).key
    if measure_named is None and notes.basis is not None:
        pattern = GROSS_HEADER if notes.basis == "gross" else NET_OF_TAX
        found = [c for c in schema.columns if c.type == "amount" and c.role == "amount" and pattern.search(c.name)
                 and not (notes.basis == "gross" and NET_OF_TAX.search(c.name))]
        nets = [c for c in schema.columns if c.type == "amount" and NET_OF_TAX.search(c.name)]
        taxes = [c for c in schema.columns if c.type == "amount" and H_TAX.search(c.name)
                 and not NET_OF_TAX.search(c.name) and not GROSS_HEADER.search(c.name)]
        if found:
            measure_named = found[-1].key
        elif notes.basis == "gross" and len(nets) == 1 and len(taxes) == 1 and nets[0].currency == taxes[0].currency \
                and nets[0].exponent == taxes[0].exponent:
            # A net column and its tax beside it, no gross column: the two added line by line.
            measure_named = ("add", nets[0].key, taxes[0].key)
        elif notes.basis == "net" and _lines_before_tax(schema):
            q.lines_before_tax = True  # an invoice that states its tax on rows of its own
        else:
            q.unapplied.append("“%s” (no column holds amounts %s tax)" % (
                next(w.text for w in words if w.kind == "basis"), "with" if notes.basis == "gross" else "without"))
    if measure_named is None and notes.direction is not None:
        out_role = "debit"
        profile = getattr(schema, "profile", None)
        if profile is not None and profile.balance_col is not None and profile.debit_col is not None:
            from .checks import _balance_sign
            if _balance_sign(profile) > 0:
                # The company's own book of its bank account: a debit raises
                # the balance, so money out is what it credits.
                out_role = "credit"
        found = [c for c in schema.columns if c.type == "amount" and c.role == (
            out_role if notes.direction == "out" else {"debit": "credit", "credit": "debit"}[out_role])]
        if found:
            measure_named = found[0].key
        elif not isinstance(schema.measure, tuple):
            # One signed amount column: money out is what it holds below zero.
            # Where every amount has one sign, "paid in February" says nothing more.
            lo, hi = schema.conn.execute("SELECT MIN(%s), MAX(%s) FROM %s WHERE _role = 'line'" % (
                schema.measure, schema.measure, schema.table)).fetchone()
            if lo is not None and lo < 0 < hi:
                q.filters.append(Filter("measure", "<" if notes.direction == "out" else ">", (Decimal(0),)))
    paid_col = [c for c in schema.columns if c.type == "amount" and c.role == "amount" and PAID_HEADER.search(c.name)]
    owed_col = _remainder_column(schema)
    if measure_named is None and status_open is False and owed_col is not None and schema.measure == owed_col.key:
        if len(paid_col) == 1 and any(w.kind == "aggregate" and w.text.lower() == "how much" for w in words) \
                and any(w.kind == "status" and w.value == "paid" for w in words):
            # "How much was paid": the column of what was paid, beside what is left to pay.
            measure_named, status_open = paid_col[0].key, None
        else:
            # The lines paid in full have nothing left: their figure is their own amount.
            measure_named = _billed_column(schema, owed_col)
    invoices = any(w.kind == "filler" and stem(w.text) in INVOICE_STEMS for w in words)
    if measure_named is None and (status_open or invoices and notes.basis is None and notes.direction is None):
        # What is owed is the open amount where the document keeps one.
        found = [c for c in schema.columns if c.type == "amount" and OWED_HEADER.search(c.name)] \
            if status_open else []
        found.sort(key=lambda c: ("balance" in c.name.lower(), -c.index))
        if found:
            measure_named = found[0].key
        elif not isinstance(schema.measure, tuple) and NET_OF_TAX.search(schema.column(schema.measure).name):
            # An invoice's amount, like what is owed on it, includes its tax.
            gross = [c for c in schema.columns if c.type == "amount" and c.role == "amount"
                     and GROSS_HEADER.search(c.name) and not NET_OF_TAX.search(c.name)]
            if gross:
                measure_named = gross[-1].key  # what is owed on an invoice includes its tax
    if measure_named is None and status_open is None and _invoicing(words) \
            and _remainder_column(schema) is not None and schema.measure == _remainder_column(schema).key:
        # "How much did we invoice": the invoices' own amount, not what is
        # left to pay on them.
        measure_named = _billed_column(schema, _remainder_column(schema))
    if age is not None and measure_named is None:
        buckets = _age_columns(schema, *age)
        if buckets:
            measure_named = buckets[0] if len(buckets) == 1 else ("add",) + tuple(buckets)
            if q.aggregate == "count":
                q.filters.append(Filter("measure", ">", (Decimal(0),)))  # lines with something that old
        else:
            q.unapplied.append("“%s %d days” (no columns of the aging begin there)" % (
                {">": "more than", ">=": "at least"}.get(age[0], age[0]), age[1]))
    if periods and isinstance(measure_named, str):
        # "released in Feb" over "Released Jan", "Released Feb", …: the word
        # names several columns and the month says which; it filters no date.
        word = next((w for w in words if w.kind == "column" and measure_named in w.value and len(w.value) > 1), None)
        months = {m for op, p, _ in periods if op is None and isinstance(p, Period) for m in p.months}
        cols = [k for k in (word.value if word is not None and len(periods) == 1 and months else ())
                if months == _months_named_in(schema.column(k).name)]
        if len(cols) == 1:
            measure_named, periods = cols[0], []
    q.measure = measure_named or schema.measure
    if side_named is not None and q.measure == side_named[0]:
        q.filters.append(Filter("measure", "<" if side_named[1] == "out" else ">", (Decimal(0),)))
    if q.aggregate == "count" and q.group is None and subject is None:
        # "How many transactions were in a foreign currency": the lines that
        # fill a column the question names, where some lines leave it blank.
        for k, w, cols in named:
            if stem(w.text.split()[-1]) in _ENTITY_STEMS or k and words[k - 1].kind == "aggregate":
                continue  # "how many customers": what is counted, not a condition
            sparse = [c for c in cols if c.type != "date" and _sparse(schema, c.key)]
            if sparse:
                q.filters.append(Filter(sparse[0].key, "present", ()))
    if against is not None and not isinstance(q.measure, tuple):
        op, other = against
        if measure_named is None:
            # Over budget is what was spent against what was planned.
            actual = [c for c in schema.columns if c.type == "amount" and c.key != other and ACTUAL_HEADER.search(c.name)]
            q.measure = actual[0].key if actual else q.measure
        # Actual over budget: the difference, where it goes the way asked.
        q.measure = ("dc", q.measure, other)
        q.filters.append(Filter("measure", op, (Decimal(0),)))
    if subject is not None and q.group is None:
        q.group = subject
    if q.group is not None and q.aggregate in ("max", "min") and subject is None and rank_n is None \
            and not any(w.text.lower() in ("top", "bottom") for w in words):
        q.unapplied.append("the %s single row within each %s (only groups ranked by their totals are built)" % (
            AGG_NAMES[q.aggregate], "group" if q.group in ("month", "quarter", "year") or q.group is None
            else schema.column(q.group).name))
        rank_dir = None
    if q.group is not None and q.aggregate in ("max", "min", "list", None):
        q.aggregate = "sum"  # groups are ranked and listed by their totals
    if q.group is not None and rank_dir:
        top = any(w.text.lower() in ("top", "bottom") for w in words)
        q.rank = (rank_n or (5 if top else 1), rank_dir)
    elif rank_n is not None:
        q.rank = (rank_n, rank_dir or "desc")
        q.aggregate = "max" if (rank_dir or "desc") == "desc" else "min"
    below = any((f.column == "measure" and f.measure in (None, q.measure) or f.column == q.measure)
                and f.op in ("<", "<=") and f.values == (Decimal(0),) for f in q.filters)
    if q.group is None and q.aggregate in ("max", "min") and below:
        # Of what is below zero (money out, a deficit) the largest is the
        # furthest from it.
        q.by_size = True
    # Thresholds on groups: "customers owing more than £10,000 in total".
    fs = []
    for f in q.filters:
        if f.column == "measure" and q.group is not None and (notes.in_total or subject is not None) \
                and f.op != "between" and q.having is None:
            q.having = (f.op, f.values[0])
            continue
        fs.append(Filter("measure", f.op, f.values, q.measure) if f.column == "measure" else f)
    q.filters = fs
    for col, (pos, neg) in values.items():
        if pos:
            q.filters.append(Filter(col, "in", tuple(pos)))
        if neg:
            q.filters.append(Filter(col, "not in", tuple(neg)))
    if status_open is not None:
        scol = _status_column(schema)
        owed = _remainder_column(schema) if scol is None else None
        if owed is not None:
            # No status, but what is left to pay on each line: a line is
            # paid when nothing is left ("Reste dû" 0,00), open otherwise.
            q.filters.append(Filter("measure", "!=" if status_open else "=", (Decimal(0),), owed.key))
        elif scol is None and _paid_flag(schema) is not None:
            col, (yes, no) = _paid_flag(schema)
            q.filters.append(Filter(col.key, "in", no if status_open else yes))
        elif scol is None:
            # "How much interest is paid over the schedule": a column's figure
            # said to be paid, where no line is paid or open, is that column.
            of_a_column = isinstance(measure_named, str) and any(
                w.kind == "aggregate" and w.text.lower() == "how much" for w in words)
            if not status_open and not of_a_column:
                q.unapplied.append("“%s” (no column says whether a line is paid)" % next(
                    w.text for w in words if w.kind == "status"))
            # else: a list of open items (an aging) is all owed.
        elif scol.key not in values:
            got = open_statuses(schema, scol)
            q.filters.append(Filter(scol.key, "in" if status_open else "not in", got))
    if notes.settle or spend:
        _settlements(schema, q, words, notes.settle)
    _section(schema, q, words)
    if any(w.kind == "filler" and w.text.lower() in PAY_VERBS for w in words):
        _payment_lines(schema, q)
    # Periods.
    q.date_key = date_named or schema.date_key
    if q.date_key is None and periods and not isinstance(q.measure, tuple):
        # "net sales in 2026" over a column headed "Planned net sales 2026": the year is the column's.
        header = schema.column(q.measure).name
        periods = [x for x in periods if not (isinstance(x[1], Period) and x[0] is None and x[1].text.isdigit()
                                              and re.search(r"\b%s\b" % x[1].text, header))]
    if q.date_key is None and periods:
        # A month written as text in a column of its own ("Jan 2026"): the
        # period is the months it holds.
        f = _month_text_filter(schema, periods)
        if f is not None and f.values == ("",):
            # A schedule of one row a month that has no row for the month asked
            # does not cover it: its figure is not nought.
            q.unapplied.extend("“%s” (no row of the table is for it)" % t for _, _, t in periods)
            periods = []
        elif f is not None:
            q.filters.append(f)
            periods = []
            q.aggregate = q.aggregate or "sum"
    if notes.before_fees and measure_named is None:
        gross = _gross_of_fees(schema)
        if gross is not None:
            measure_named = q.measure = gross.key
        else:
            q.unapplied.append("“before fees” (no one column holds the amounts the fees are taken from)")
    if notes.before_refunds is not None:
        _leave_out_refunds(schema, q)
    if notes.difference is not None:
        cols = [_period_columns(schema, [x]) for x in periods] if q.date_key is None and measure_named is None \
            and len(periods) == 2 and than_at == 1 else []
        if cols and all(len(c) == 1 for c in cols):
            first, second = cols[0][0], cols[1][0]
            measure_named = q.measure = ("dc", first, second) if notes.difference == "more" else ("dc", second, first)
            q.aggregate = q.aggregate if q.aggregate not in (None, "list") else "sum"
            periods = []
        else:
            q.unapplied.append("“how much %s … than …” (a difference is taken between two periods that are each a "
                               "column of the table)" % notes.difference)
    if notes.span is not None:
        cols = _span_columns(schema, notes.span[0]) if q.date_key is None and measure_named is None else []
        if cols:
            measure_named = q.measure = ("add",) + tuple(cols)
            q.aggregate = q.aggregate or "sum"
        else:
            q.unapplied.append("“%s” (%s)" % (notes.span[1], "name the year: the table's dates are in a column, not in "
                                               "columns of periods" if q.date_key is not None else
                                               "no columns of periods make up %d months" % notes.span[0]))
    if q.date_key is None and periods and measure_named is None and q.group not in ("month", "quarter", "year"):
        # Months, quarters or halves as columns ("Jan … Jun", "Q1 … Q4"): a
        # period is the columns it is made of.
        cols = _period_columns(schema, periods)
        if cols:
            q.measure = cols[0] if len(cols) == 1 else ("add",) + tuple(cols)
            periods = []
            q.aggregate = q.aggregate or "sum"  # "South's sales in Q2": the figure, not the row
    if periods or q.group in ("month", "quarter", "year"):
        if q.date_key is None:
            q.unapplied.extend(["“%s” (no column holds dates)" % t for _, _, t in periods] or
                               ["a grouping per %s (no column holds dates)" % q.group])
            periods = []
            if q.group in ("month", "quarter", "year"):
                q.group = None
        else:
            dcol = schema.column(q.date_key)
            if dcol.reading.get("date_order") in ("ambiguous", "conflict"):
                q.unapplied.extend(["“%s” (the dates in “%s” read either day first or month first, and nothing "
                                    "in the document settles which)" % (t, dcol.name) for _, _, t in periods] or
                                   ["a grouping per %s (the dates in “%s” read either day first or month first)" % (
                                       q.group, dcol.name)])
                periods = []
    periods = _year_across_range(periods)
    plain = None
    for op, p, text in periods:
        f = _period_filter(schema, q.date_key, op, p, text, q)
        if f is None:
            continue
        if op is None and plain is not None:
            # "January and February": either month.
            q.filters.remove(plain)
            f = Filter(f.column, "period", plain.values + f.values, text="%s or %s" % (plain.text, f.text))
        if op is None:
            plain = f
        q.filters.append(f)
    _booked_side(schema, q, side_asked, notes.balance, measure_named)
    _gain_or_loss(schema, q, words)
    if q.aggregate is None and (status_open or measure_named is not None or against is not None or notes.balance
                                or notes.net_side or side_asked):
        q.aggregate = "sum"  # "what is owed by Northwind", "what will net sales be in 2026"
    elif q.aggregate is None and q.filters:
        q.aggregate = "list"  # "what is the amount of INV-004": the rows themselves
    mcol = None if isinstance(q.measure, tuple) else schema.column(q.measure)
    if mcol is not None and q.aggregate == "sum" and (mcol.type == "percent" or mcol.role == "balance"
                                                      and _account_balances(schema) is not mcol):
        # (A trial balance's balances are each account's own figure: those add up.)
        # A running balance or a percentage has its largest, smallest or average, never a sum.
        q.unapplied.append("a total of “%s” (%s)" % (mcol.name, "percentages do not add up" if mcol.type == "percent"
                                                     else "a running balance is not an amount to add"))
    if q.aggregate in ("max", "min") and not isinstance(q.measure, tuple) and q.group is None \
            and VARIANCE_HEADER.search(schema.column(q.measure).name) \
            and not any(f.column in ("measure", q.measure) for f in q.filters):
        q.by_size = True  # "the biggest variance": over or under, by how far
    if measure_named is None and q.group is None and q.aggregate in ("max", "min"):
        _rank_on_one_side(schema, q)
    elif notes.net_side and measure_named is None and q.aggregate == "sum":
        _net_on_its_side(schema, q)
    if pending is not None:
        q.unknown.append(next(w.text for w in reversed(words) if w.kind in ("compare", "compare?")))
    return q


def _lines_before_tax(schema):
    """Does the table state its tax on rows of its own, below every line of
    its one amount column ("MWST 8.1%" under the lines)?"""
    if isinstance(schema.measure, tuple):
        return False
    m = schema.measure
    last_line, first_tax = schema.conn.execute(
        "SELECT MAX(CASE WHEN _role = 'line' THEN _row END), MIN(CASE WHEN _role = 'tax' THEN _row END) FROM %s "
        "WHERE %s IS NOT NULL" % (schema.table, m)).fetchone()
    return first_tax is not None and last_line is not None and last_line < first_tax


def _by_payer(schema, q, notes, word, cols):
    """The measure a payroll's column word names with what is said of it:
    "employer contributions" adds every amount column the word names but
    their total; "deducted" takes the employee's column of a pair."""
    if notes.contribution is not None:
        parts = [c for c in cols if c.type == "amount" and not TOTAL_HEADER.search(c.name)]
        if len(cols) == 1 and parts:
            return parts[0].key  # "employer pension contributions": the one column named
        if len(parts) < 2 or len({(c.currency, c.exponent) for c in parts}) != 1:
            q.unknown.append(notes.contribution)
            return None
        return ("add",) + tuple(c.key for c in parts)
    if notes.deducted:
        own = [c for c in cols if not EMPLOYER_HEADER.search(c.name)]
        if own and len(own) < len(cols):
            return own[0].key
    return None


RANGE_WORDS = {"to", "-", "–", "through", "thru", "and", "until", "till", "bis"}


def _code_of(schema, w):
    """(code column key or None, whole number as written) of a word that may
    end a range of codes: a code column's value, a bare number, or a number
    read as a year; else None."""
    if w.kind == "value":
        col, v = w.value[0]
        c = schema.column(col)
        return (col, v) if str(v).isdigit() and (c.type == "code" or c.role == "category") else None
    if w.kind in ("number", "period") and w.text.isdigit():
        return None, w.text
    return None


def _code_ranges(words, schema):
    """"accounts 5000 to 7900", "accounts from 5000 to 6100", "account
    between 4000 and 4999": every code from the one to the other, over the
    code column a value or the column word before it names, taken as one
    word. The ends are whole numbers and need not be codes the table holds;
    the numbers are never amounts, thresholds or years here."""
    out = []
    k = 0
    while k < len(words):
        w = words[k]
        opener = w.kind in ("between",) or w.kind == "compare?" and w.text.lower() == "from"
        at = k + 1 if opener else k
        if at + 2 < len(words) + 0 and words[at + 1].kind in ("filler", "compare", "compare?") \
                and words[at + 1].text.lower() in RANGE_WORDS:
            a, b = _code_of(schema, words[at]), _code_of(schema, words[at + 2])
            before = words[k - 1] if k else None
            grouped = k >= 2 and words[k - 2].kind == "group"  # "sales by account from 2025 to 2026": years
            named = [schema.column(c) for c in before.value] if before is not None and before.kind == "column" \
                and not grouped else []
            cols = {x[0] for x in (a, b) if x and x[0]} | {c.key for c in named if c.type == "code"
                                                            or c.role == "category"}
            if a and b and len(cols) == 1:
                col = schema.column(cols.pop())
                lo, hi = sorted((int(a[1]), int(b[1])))
                span = words[k:at + 3]
                out.append(Word(" ".join(x.text for x in span), "coderange",
                                Filter(col.key, "codes", (lo, hi), text="%s from %d to %d" % (col.name, lo, hi)),
                                span[0].start, span[-1].end))
                k = at + 3
                continue
        out.append(w)
        k += 1
    return out


def _account_balances(schema):
    """A trial balance's one signed balance column (debits above nought,
    credits below): balances at one date, so no date column, and no amounts
    beside them that move them; else None."""
    if any(c.type == "amount" and c.role in ("amount", "debit", "credit") or c.type == "date" for c in schema.columns):
        return None
    found = [c for c in schema.columns if c.type == "amount" and c.role == "balance"]
    return found[0] if len(found) == 1 else None


GAIN_LOSS_HEADER = re.compile(r"(?:gain|profit|gewinn|gain|plus[\s-]?value|beneficio|utile|winst)\w*\s*/\s*\(?\s*"
                              r"(?:loss|verlust|perte|moins[\s-]?value|p[ée]rdida|perdita|verlies)", re.I)
LOSS_WORDS = {"loss", "losses", "verlust", "verluste", "perte", "pertes", "pérdida", "perdita", "verlies"}
GAIN_WORDS = {"gain", "gains", "profit", "profits", "gewinn", "gewinne", "plus-value", "beneficio", "utile", "winst"}


def _gain_or_loss(schema, q, words):
    """A "Gain/(Loss)" column asked about its losses alone: the lines below
    nought, the biggest loss the lowest figure; its gains alone: above
    nought. Both words (a gain or a loss overall): the net, as it is."""
    found = [c for c in schema.columns if c.type == "amount" and GAIN_LOSS_HEADER.search(c.name)]
    said = {w.text.lower() for w in words}
    loss, gain = bool(said & LOSS_WORDS), bool(said & GAIN_WORDS)
    if len(found) != 1 or loss == gain:
        return
    q.filters.append(Filter(found[0].key, "<" if loss else ">", (Decimal(0),)))
    if q.aggregate in ("max", "min") and any(
            w.kind == "aggregate" and w.value in ("max", "min") and nxt.text.lower() in LOSS_WORDS | GAIN_WORDS
            for w, nxt in zip(words, words[1:])):
        # "which disposal had the biggest loss": what is ranked is the loss,
        # whatever column the words before it named.
        q.measure = found[0].key
    if loss and q.measure == found[0].key and q.aggregate in ("max", "min"):
        q.aggregate = "min" if q.aggregate == "max" else "max"  # the biggest loss is the lowest figure
        if q.rank is not None:
            q.rank = (q.rank[0], "asc" if q.rank[1] == "desc" else "desc")


def _booked_side(schema, q, side_asked, balance, measure_named):
    """Where a column marks each unsigned amount's side (DATEV's S/H): a side
    asked for is a filter to its marks; a balance is the debits less the
    credits; a total over lines of both sides is neither, and is not given."""
    side = side_column(schema)
    signed = _account_balances(schema)
    if side is None and side_asked is not None and signed is not None and q.measure == signed.key:
        # "the credit balances" of a trial balance: those below nought.
        q.filters.append(Filter("measure", "<" if side_asked == "credit" else ">", (Decimal(0),), q.measure))
        return
    if side is None or isinstance(q.measure, tuple) or q.measure != schema.measure:
        return
    from .table import CREDIT_MARKS, DEBIT_MARKS
    held = schema.distinct(side.key) or []
    if side_asked is not None:
        marks = DEBIT_MARKS if side_asked == "debit" else CREDIT_MARKS
        q.filters.append(Filter(side.key, "in", tuple(v for v in held if v.strip().lower() in marks)))
        return
    if balance and measure_named is None:
        q.measure = ("side", q.measure, side.key)
        return
    if q.aggregate not in (None, "sum", "average"):
        return
    from .query import where_sql
    where, params = where_sql(schema, q)
    got = {(v or "").strip().lower() in DEBIT_MARKS for (v,) in schema.conn.execute(
        "SELECT DISTINCT %s FROM %s WHERE %s" % (side.key, schema.table, where), params)}
    if len(got) > 1:
        q.unapplied.append("a total over lines booked on both sides (“%s” marks each as debit or credit: ask for "
                           "the debits, the credits or the balance)" % side.name)


def sections(schema):
    """(heading, rows) of a document's sections: a row holding one text and
    no figure ("Add: outstanding deposits", "Raw materials") heads the lines
    after it, up to the stated row that closes them or the next heading."""
    texts = [c.key for c in schema.columns if c.type in ("text", "code")]
    amounts = [c.key for c in schema.columns if c.type in ("amount", "number")]
    if not texts or not amounts:
        return []
    found, current = [], None
    for row in schema.conn.execute("SELECT _row, _role, %s, %s FROM %s ORDER BY _row" % (
            ", ".join(texts), ", ".join(amounts), schema.table)):
        number, role = row[:2]
        said = [v for v in row[2:2 + len(texts)] if v not in (None, "")]
        figures = [v for v in row[2 + len(texts):] if v is not None]
        if role in ("note", "adjustment") and len(said) == 1 and not figures:
            current = (said[0], [])
            found.append(current)
        elif role == "line" and current is not None:
            current[1].append(number)
        elif role != "line":
            current = None
    return [(heading, tuple(rows)) for heading, rows in found if rows]


# What a reconciliation's section heading says is done with its lines.
SECTION_VERB = re.compile(r"^\s*(?:add|less|plus|minus|deduct|abz[üu]glich|zuz[üu]glich|moins|ajouter)\s*:\s*", re.I)


def _heading_stems(heading):
    return {stem(t[1]) for t in tokens(SECTION_VERB.sub("", heading)) if t[0] == "word"
            and t[1].lower() not in FILLER and stem(t[1]) not in _FILLER_STEMS and len(t[1]) > 2}


def _section(schema, q, words):
    """A section the question names by every word of its heading ("the
    unpresented cheques", "outstanding deposits"): its lines only."""
    said = {stem(t) for w in words for t in re.findall(r"[^\W\d_]+", w.text)}
    hits = []
    for heading, rows in sections(schema):
        need = _heading_stems(heading)
        if need and need <= said:
            hits.append((len(need), heading, rows))
    if not hits:
        return
    best = max(n for n, _, _ in hits)
    hits = [h for h in hits if h[0] == best]
    if len(hits) > 1:
        q.unapplied.append("the section named (“%s” fit alike)" % "”, “".join(h for _, h, _ in hits))
        return
    _, heading, rows = hits[0]
    need = _heading_stems(heading)
    q.unknown = [u for u in q.unknown if not all(stem(t) in need for t in re.findall(r"[^\W\d_]+", u))]
    q.filters.append(Filter("_row", "section", rows, text=heading))


def _lines_side(schema, q):
    """On a ledger of debits and credits, the side the lines asked about
    sit on: (that side's column, the other's), or None where they are not
    (nearly) all on one side. The other side may hold at most a quarter of
    them: credit notes and reversals, not a second kind of line."""
    if not (isinstance(q.measure, tuple) and q.measure[0] == "dc" and q.measure == schema.measure):
        return None
    from .query import where_sql
    where, params = where_sql(schema, q)
    debit, credit = q.measure[1:]
    debits, credits = schema.conn.execute(
        "SELECT COUNT(CASE WHEN %s > 0 THEN 1 END), COUNT(CASE WHEN %s > 0 THEN 1 END) FROM %s WHERE %s" % (
            debit, credit, schema.table, where), params).fetchone()
    for side, n, other, other_side in ((credit, credits, debits, debit), (debit, debits, credits, credit)):
        if n and other * 3 <= n:
            return side, other_side
    return None


def _rank_on_one_side(schema, q):
    """The largest sale on a ledger is its largest credit, the largest cost
    its largest debit. Debit − credit would rank credits from the smallest
    up, and a credit note on the other side is not one of the things asked
    about."""
    got = _lines_side(schema, q)
    if got is not None:
        q.measure = got[0]
        q.filters.append(Filter(got[0], ">", (Decimal(0),)))


def _net_on_its_side(schema, q):
    """"Net sales" on a ledger: the credits less the debits (credit notes),
    stated the way the lines run, not as a negative debit − credit."""
    got = _lines_side(schema, q)
    if got is not None:
        q.measure = ("dc",) + got


# A card statement's lines are charges (above zero) and credits; among the
# credits, the payments that settle the card are no spending and no refund.
CARD_DOCUMENT = re.compile(r"\bcard\b|credit\s*card|kreditkarte|\bkarte\b|carte|tarjeta|\bcarta\b|\bkaart\b|"
                           r"creditcard|amex|visa|mastercard", re.I)
SETTLEMENT = re.compile(r"^\s*(?:payment|autopay|auto[\s-]?pay|direct\s+debit\s+payment|thank\s+you|zahlung|"
                        r"paiement|r[èe]glement|pago|pagamento|betaling)\b", re.I)
SPEND_WORDS = {"spend", "spent", "spending"}


def _settlements(schema, q, words, settle):
    """On a card statement, the payments that settle the card: "how much
    did we pay off" is them alone, spending is every line but them."""
    what = next((w.text for w in words if w.kind == "settle" or w.text.lower() in SPEND_WORDS), "")
    profile = schema.profile
    texts = [profile.doc.name, profile.table.name] + [t for _, t in getattr(profile.typed, "titles", None) or ()]
    card = any(CARD_DOCUMENT.search(re.sub(r"[_.-]", " ", t or "")) for t in texts)
    if isinstance(q.measure, tuple) or not card:
        if settle:
            q.unapplied.append("“%s” (nothing says this document is a card's statement)" % what)
        return
    found = []
    for c in schema.columns:
        if c.type != "text" or c.role == "currency":
            continue
        got = schema.conn.execute("SELECT DISTINCT %s FROM %s WHERE _role = 'line' AND %s < 0 AND %s IS NOT NULL" % (
            c.key, schema.table, q.measure, c.key)).fetchall()
        hits = tuple(v for (v,) in got if SETTLEMENT.search(v))
        if hits:
            found.append(Filter(c.key, "in" if settle else "not in", hits))
            break
    if found:
        q.filters.extend(found)
    elif settle:
        q.unapplied.append("“%s” (no line of the statement is a payment to the card)" % what)


_COLUMN_PERIOD = re.compile(r"^\s*(?:(q)([1-4])|(h)([12])|([^\W\d_]{3,9})\.?)\s*(?:\d{4}|\d{2})?\s*$", re.I)


_MONTH_TEXT = re.compile(r"^\s*([^\W\d_]{3,9})\.?[\s-]+(\d{4})\s*$|^\s*(\d{4})-(\d{2})\s*$")


def _month_text_filter(schema, periods):
    """The rows of the months a question's periods cover, where a text
    column names each row's month ("Jan 2026", "2026-01"); None when no
    column does or a period is a comparison."""
    if any(op is not None or not isinstance(p, Period) for op, p, _ in periods):
        return None
    for c in schema.columns:
        if c.type not in ("text", "code"):
            continue
        values = schema.distinct(c.key)
        if not values:
            continue
        months = {}
        for v in values:
            m = _MONTH_TEXT.match(v)
            if not m:
                break
            if m.group(1):
                # In the document's own language too ("Jänner 2026", "Février 2026").
                month = MONTHS.get(m.group(1).lower()) or MONTH_NAMES.get(m.group(1).lower())
                if month is None:
                    break
                months[v] = (int(m.group(2)), month)
            else:
                months[v] = (int(m.group(3)), int(m.group(4)))
        else:
            picked = []
            for v, (y, mo) in months.items():
                first, last = date(y, mo, 1), date(y, mo, calendar.monthrange(y, mo)[1])
                for _, p, _ in periods:
                    if p.months and mo in p.months or p.lo and p.hi and first.isoformat() >= p.lo \
                            and last.isoformat() <= p.hi:
                        picked.append(v)
                        break
            return Filter(c.key, "in", tuple(sorted(picked, key=lambda v: months[v])) or ("",))
    return None


_BUCKET = re.compile(r"^\s*(?:(\d+)\s*[-–]\s*(\d+)|(\d+)\s*\+|(?:over|>|above|more\s+than|über|plus\s+de|"
                     r"m[áa]s\s+de|oltre|meer\s+dan)\s*(\d+)|(\d+)\s*(?:days?\s+)?(?:and|or|&|und|et|y|e|en)\s+"
                     r"(?:over|above|older|more|beyond|later|mehr|plus|m[áa]s|oltre|meer|ouder))"
                     r"(?:\s*(?:days?|tage|jours|d[íi]as|giorni|dagen))?\s*$", re.I)


def _age_columns(schema, op, days):
    """An aging's bucket columns ("31-60", "61-90", "90+", "Over 90 days")
    holding what is older than `days` (or as old, for "at least"); [] when
    the buckets do not begin there."""
    if op not in (">", ">="):
        return []
    first = days + 1 if op == ">" else days
    found, starts = [], []
    for c in schema.columns:
        m = _BUCKET.match(c.name) if c.type == "amount" else None
        if not m:
            continue
        # "61-90" and "91 and over" begin at 61 and 91; "90+" and "over 90" at 91.
        lo = int(m.group(1) or m.group(5)) if m.group(1) or m.group(5) else int(m.group(3) or m.group(4)) + 1
        starts.append(lo)
        if lo >= first:
            found.append(c.key)
    if not found or first not in starts:
        return []
    return found


def _bare_header(name):
    """A header without its currency or unit in brackets, lowered: "Moms
    (DKK)" -> "moms"."""
    return re.sub(r"\s*[\(\[].*?[\)\]]\s*", " ", name or "").strip().lower()


def _months_named_in(header):
    """The months a header's words name ("Released Feb" -> {2}), in the
    languages the readers serve."""
    got = set()
    for word in re.findall(r"[^\W\d_]{3,9}", header or ""):
        month = MONTHS.get(word.lower()) or MONTH_NAMES.get(word.lower())
        if month:
            got.add(month)
    return got


def _column_months(name):
    """The months an amount column's header names: "May" -> (5,), "Q2" ->
    (4, 5, 6), "H1 2026" -> (1, …, 6); () for any other header."""
    m = _COLUMN_PERIOD.match(name or "")
    if not m:
        return ()
    if m.group(1):
        qn = int(m.group(2))
        return tuple(range(3 * qn - 2, 3 * qn + 1))
    if m.group(3):
        return tuple(range(1, 7)) if m.group(4) == "1" else tuple(range(7, 13))
    month = MONTHS.get(m.group(5).lower())
    return (month,) if month else ()


FEE_WORDS = {"fee", "commission", "gebühr", "frai", "comision", "commissione", "kosten"}
FEE_HEADER = re.compile(r"\b(?:fees?|commissions?|geb[üu]hre?n?|frais|comisi[óo]n|commissione)\b", re.I)


def _fee_column(schema):
    found = [c for c in schema.columns if c.type == "amount" and FEE_HEADER.search(c.name)]
    return found[0] if len(found) == 1 else None


def _gross_of_fees(schema):
    """The one amount column beside a fee column that is neither the fee
    nor what is left after it (a processor's amount, fee and net)."""
    fee = _fee_column(schema)
    rest = [c for c in schema.columns if c.type == "amount" and c is not fee and c.role not in ("balance",)
            and not NET_OF_TAX.search(c.name)]
    return rest[0] if fee is not None and len(rest) == 1 else None


def _leave_out_refunds(schema, q):
    """"Before refunds": the lines a text column calls refunds (or returns,
    chargebacks) are left out, not netted."""
    for c in schema.columns:
        if c.type not in ("text", "code") or c.role in ("identifier", "currency"):
            continue
        values = schema.distinct(c.key) or ()
        hits = tuple(v for v in values if value_key(v) and stem(value_key(v)[0]) in NET_OF and len(value_key(v)) <= 2)
        if hits:
            q.filters.append(Filter(c.key, "not in", hits))
            return


# What "over the …" spans when it means the whole document, not a figure or a period.
WHOLE_SPAN = set("schedule term life forecast plan budget loan lease document file table agreement contract "
                 "horizon".split())
CHEQUE_WORDS = {"check", "checks", "cheque", "cheques", "chq", "chqs"}
CHEQUE_HEADER = re.compile(r"ch(?:eque|eck|q)|^\s*(?:num|no\.?|nr\.?|#)\s*$", re.I)


def _cheque_column(schema):
    """A register's cheque-number column ("Num", "Check #", "Cheque no."):
    one whose header says so and some of whose lines hold a number."""
    for c in schema.columns:
        if c.type in ("text", "code") and CHEQUE_HEADER.search(c.name) and schema.conn.execute(
                "SELECT 1 FROM %s WHERE _role = 'line' AND %s GLOB '[0-9]*' AND %s NOT GLOB '*[^0-9]*' LIMIT 1" % (
                    schema.table, c.key, c.key)).fetchone():
            return c
    return None


INSTALMENT = {stem(w) for w in "payment repayment instalment installment drawdown".split()}


def _edge_pattern(edge):
    from .checks import CLOSING_COLUMN, OPENING_COLUMN
    return CLOSING_COLUMN if edge == "closing" else OPENING_COLUMN


def _edge_column(schema, edge, only=True):
    """The one opening (or closing) balance column of a schedule, or None;
    with `only` False, the first of several (a lease's liability and its
    asset both close each year)."""
    found = [c for c in schema.columns if c.type == "amount" and _edge_pattern(edge).search(c.name)]
    return found[0] if len(found) == 1 or found and not only else None


def _span_columns(schema, months):
    """The amount columns of periods that together make up a span of that
    many months, each month once ("Q1" … "Q4" for the full year, "Jan" …
    "Jun" for the half year); [] where the periods as columns do not."""
    by_size = {}
    for c in schema.columns:
        if c.type == "amount":
            got = _column_months(c.name)
            if got:
                by_size.setdefault(len(got), []).append((got, c.key))
    for size in sorted(by_size):
        cols = by_size[size]
        covered = set().union(*(set(m) for m, _ in cols))
        if len(covered) == months == size * len(cols) and max(covered) - min(covered) == months - 1:
            return [k for _, k in cols]
    return []


def _period_columns(schema, periods):
    """The amount columns a question's periods are made of, when the table
    holds its periods as columns; [] when they do not make them up exactly."""
    if any(op is not None or not isinstance(p, Period) or not p.months and (p.lo is None or p.hi is None)
           for op, p, _ in periods):
        return []
    wanted = set()
    for _, p, _ in periods:
        if p.months:
            wanted.update(p.months)
        else:
            lo, hi = date.fromisoformat(p.lo), date.fromisoformat(p.hi)
            if lo.year != hi.year or lo.day != 1:
                return []
            wanted.update(range(lo.month, hi.month + 1))
    by_size = {}
    for c in schema.columns:
        if c.type == "amount":
            months = _column_months(c.name)
            if months and set(months) <= wanted:
                by_size.setdefault(len(months), []).append((months, c.key))
    for size in sorted(by_size):
        got = by_size[size]
        if set().union(*(set(m) for m, _ in got)) == wanted and sum(len(m) for m, _ in got) == len(wanted):
            return [k for _, k in sorted(got)]
    return []


def _column_at_rate(schema, value, words):
    """The one amount column, among those the question's words name, whose
    header states the rate `value` ("Cuota IVA 10%"), else None."""
    from .table import RATE_IN_LABEL
    named = {k for w in words if w.kind == "column" for k in w.value}
    found = []
    for c in schema.columns:
        m = RATE_IN_LABEL.search(c.name) if c.type == "amount" and c.key in named else None
        if m and Decimal(m.group(1).replace(",", ".")) == value:
            found.append(c.key)
    return found[0] if len(found) == 1 else None


def _rate_filter(schema, value):
    """The filter to the lines at a rate ("8%") where one percent column
    holds it, else None."""
    found = []
    for c in schema.columns:
        if c.type != "percent":
            continue
        hit = schema.conn.execute("SELECT 1 FROM %s WHERE _role = 'line' AND ABS(%s - ?) < 0.0001 LIMIT 1" % (
            schema.table, c.key), (float(value),)).fetchone()
        if hit:
            found.append(c)
    if len(found) != 1:
        return None
    return Filter(found[0].key, "rate", (value,))


def _year_across_range(periods):
    """"From January to March 2026": the year written once serves both ends
    of the range. A month with no year takes the other end's year, the
    year before where it comes later in the calendar ("from November to
    February 2026") and the year after where it comes earlier ("from
    November 2025 to February")."""
    if len(periods) != 2 or {periods[0][0], periods[1][0]} not in ({">=", "<="}, {">", "<"}, {">=", "<"},
                                                                      {">", "<="}):
        return periods
    ends = [p for _, p, _ in periods]
    if not all(isinstance(p, Period) for p in ends):
        return periods
    open_ = [k for k, p in enumerate(ends) if p.lo is None and p.months]
    dated = [k for k, p in enumerate(ends) if p.lo is not None]
    if len(open_) != 1 or len(dated) != 1:
        return periods
    k, other = open_[0], ends[dated[0]]
    starts = periods[k][0].startswith(">")
    anchor = date.fromisoformat(other.hi if starts else other.lo)
    months = ends[k].months
    year = anchor.year
    if starts and months[0] > anchor.month:
        year -= 1
    elif not starts and months[-1] < anchor.month:
        year += 1
    lo = date(year, months[0], 1)
    hi = date(year, months[-1], calendar.monthrange(year, months[-1])[1])
    got = list(periods)
    got[k] = (periods[k][0], Period(lo.isoformat(), hi.isoformat(), text="%s %d" % (ends[k].text, year)),
              periods[k][2])
    return got


def _period_filter(schema, key, op, p, text, q):
    if isinstance(p, tuple):
        if p[0] == "date":
            d = _question_date(schema, key, p[1])
            if d is None:
                q.unapplied.append("“%s” (not a date I can read one way)" % p[1])
                return None
            p = Period(d.isoformat(), d.isoformat(), text=p[1])
        else:  # ("day", year, month, day, text)
            _, year, month, day, text = p
            if year is None:
                years = schema.conn.execute("SELECT DISTINCT substr(%s, 1, 4) FROM %s WHERE _role = 'line' AND %s "
                                            "IS NOT NULL" % (key, schema.table, key)).fetchall()
                if len(years) != 1:
                    q.unapplied.append("“%s” (no year given, and the dates span %d years)" % (text, len(years)))
                    return None
                year = int(years[0][0])
            try:
                d = date(year, month, day)
            except ValueError:
                q.unapplied.append("“%s” (no such date)" % text)
                return None
            p = Period(d.isoformat(), d.isoformat(), text=d.isoformat())
    if op is None:
        return Filter(key, "period", ((p.lo, p.hi, p.months),), text=p.text)
    if p.months:
        q.unapplied.append("“%s” with no year (a comparison needs a year)" % p.text)
        return None
    lo, hi = p.lo, p.hi
    if op == ">":
        lo, hi = (date.fromisoformat(hi) + timedelta(days=1)).isoformat(), None
    elif op == ">=":
        hi = None
    elif op == "<":
        lo, hi = None, (date.fromisoformat(lo) - timedelta(days=1)).isoformat()
    else:
        lo = None
    return Filter(key, "period", ((lo, hi, ()),), text="%s %s" % (DATE_OP_WORDS[op], p.text))


def _question_date(schema, key, text):
    m = re.fullmatch(r"(\d{4})-(\d{1,2})-(\d{1,2})", text)
    try:
        if m:
            return date(int(m.group(1)), int(m.group(2)), int(m.group(3)))
        a, b, y = (int(x) for x in re.split(r"[/.]", text))
        y += 2000 if y < 100 else 0
        order = schema.column(key).reading.get("date_order")
        if "." in text or a > 12 or order == "DMY" and b <= 12:
            return date(y, b, a)
        if b > 12 or order == "MDY":
            return date(y, a, b)
    except ValueError:
        return None
    return None


def read(text, schema):
    """A question read against one loaded table."""
    return build(classify(text, schema), schema)


# -- reading a query back -----------------------------------------------------------------

def _plain(text):
    return text


def measure_name(schema, measure, escape=_plain):
    if isinstance(measure, tuple) and measure[0] == "side":
        return "%s, debits less credits as “%s” marks them" % (escape(schema.column(measure[1]).name),
                                                               escape(schema.column(measure[2]).name))
    if isinstance(measure, tuple):
        return (" + " if measure[0] == "add" else " − ").join(escape(schema.column(k).name) for k in measure[1:])
    return escape(schema.column(measure).name)


def filter_text(schema, f, escape=_plain):
    """One condition in words; `escape` sets the document's own texts
    (column names, values) for where the words go."""
    if f.column == "measure":
        name = measure_name(schema, f.measure, escape)
        if f.op == "between":
            return "%s between %s and %s" % (name, fmt(f.values[0]), fmt(f.values[1]))
        return "%s %s %s" % (name, OP_WORDS[f.op], fmt(Decimal(f.values[0])))
    if f.op == "section":
        return "the line is under “%s”" % escape(f.text)
    col = schema.column(f.column)
    name = escape(col.name)
    if f.op == "period":
        return "%s %s" % (name, f.text if f.text.split(" ")[0] in DATE_OP_WORDS.values() else "in " + f.text)
    if f.op == "present":
        return "%s is given" % name
    if f.op == "numbered":
        return "%s is a cheque number" % name
    if f.op == "rate":
        return "%s is %s%%" % (name, format(Decimal(f.values[0]).normalize(), "f"))
    if f.op == "codes":
        return "%s from %d to %d" % (name, f.values[0], f.values[1])
    if f.op in ("in", "not in"):
        vals = (" or " if f.op == "in" else " nor ").join(escape(v) for v in f.values) or "(none)"
        return "%s %s %s" % (name, "is" if f.op == "in" else "is not", vals)
    return "%s %s %s" % (name, OP_WORDS.get(f.op, f.op), escape(str(f.values[0])))


def group_name(schema, q, escape=_plain):
    if q.group in ("month", "quarter", "year"):
        return q.group
    return escape(schema.column(q.group).name)


def reading(q, schema, escape=_plain):
    """"total of Amount where Status is Unpaid or Overdue and Amount >
    10,000.00 per Vendor"."""
    agg = AGG_NAMES.get(q.aggregate, q.aggregate or "?")
    text = ("%s of %s" % (agg, measure_name(schema, q.measure, escape))) if q.aggregate not in ("list", "count") \
        else ("count of rows" if q.aggregate == "count" else "rows")
    if q.lines_before_tax:
        text += " (the lines, before the tax stated below them)"
    conds = [filter_text(schema, f, escape) for f in q.filters]
    if conds:
        text += " where " + " and ".join(conds)
    if q.group is not None:
        gname = group_name(schema, q, escape)
        text += " per " + gname
        if q.having:
            text += ", keeping each %s whose total is %s %s" % (gname, OP_WORDS[q.having[0]],
                                                              fmt(Decimal(q.having[1])))
        if q.rank:
            text += ", %s %d by total" % ("top" if q.rank[1] == "desc" else "bottom", q.rank[0])
    elif q.rank and q.rank[0] != 1:
        text += ", %s %d" % ("largest" if q.rank[1] == "desc" else "smallest", q.rank[0])
    if q.by_size:
        text += " (by size, above or below nought)"
    return text
