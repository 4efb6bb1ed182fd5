"""Answers against a table of small documents written by the test, each
figure worked out by hand in the comments: currencies, number formats,
statements, trial balances, questions, summaries and honest reading. The
engine runs over real files on disk exactly as a turn runs it."""

import os
import re
import shutil
import tempfile
import unittest
from decimal import Decimal

from tests.daemon.fixtures import pdf_bytes, workbook_bytes, xlsx_bytes
from tests.daemon.support import ROOT

import sys

sys.path.insert(0, os.path.join(ROOT, "scripts"))
from kavri_agent.analysis import engine  # noqa: E402

# Register used by the question rows:
#   row 2 INV-001 Jan 15 Acme  Paid    12,500.00
#   row 3 INV-002 Feb 03 Birch Unpaid   8,200.00
#   row 4 INV-003 Feb 20 Acme  Unpaid  15,750.00
#   row 5 INV-004 Mar 05 Cedar Unpaid  22,000.00
#   row 6 INV-005 Apr 11 Birch Paid     9,999.99
#   row 7 INV-003 Feb 20 Acme  Unpaid  15,750.00   (INV-003 keyed twice)
REGISTER = b"""Invoice No,Date,Vendor,Status,Amount
INV-001,2025-01-15,Acme Ltd,Paid,"12,500.00"
INV-002,2025-02-03,Birch Co,Unpaid,"8,200.00"
INV-003,2025-02-20,Acme Ltd,Unpaid,"15,750.00"
INV-004,2025-03-05,Cedar plc,Unpaid,"22,000.00"
INV-005,2025-04-11,Birch Co,Paid,"9,999.99"
INV-003,2025-02-20,Acme Ltd,Unpaid,"15,750.00"
"""

# A UK receivables aging: day-first dates (13/01 settles the column), five
# statuses of which only Paid is settled, and the register's own Total row.
#   row 2 S-101 Northwind  05/01 Paid            4,200.00
#   row 3 S-102 Northwind  13/01 Overdue         6,100.00
#   row 4 S-103 Contoso    20/01 Partially paid 10,000.00
#   row 5 S-104 Fabrikam   02/02 Open           12,500.00   due 04/03
#   row 6 S-105 Contoso    28/02 Unpaid          3,400.00   due 30/03
#   row 7 S-106 Acme       01/03 Unpaid         10,000.01   due 31/03
#   row 8 S-107 Acme       02/03 Paid            2,000.00
#   row 9 Total                                 48,200.01
AGING = """Invoice,Customer,Invoice Date,Due Date,Status,Amount (GBP)
S-101,Northwind,05/01/2026,04/02/2026,Paid,"4,200.00"
S-102,Northwind,13/01/2026,12/02/2026,Overdue,"6,100.00"
S-103,Contoso,20/01/2026,19/02/2026,Partially paid,"10,000.00"
S-104,Fabrikam,02/02/2026,04/03/2026,Open,"12,500.00"
S-105,Contoso,28/02/2026,30/03/2026,Unpaid,"3,400.00"
S-106,Acme,01/03/2026,31/03/2026,Unpaid,"10,000.01"
S-107,Acme,02/03/2026,01/04/2026,Paid,"2,000.00"
Total,,,,,"48,200.01"
"""
# A German register: ';', decimal commas, dotted dates, German statuses.
#   row 2 Müller 05.01 bezahlt 1.250,00; row 3 Schmidt 19.01 offen 3.400,50;
#   row 4 Müller 02.02 überfällig 10.000,00; row 5 Weber 14.02 offen 12.000,00;
#   row 6 Schmidt 03.03 bezahlt 980,00; row 7 Total 27.630,50
GERMAN = """Rechnungsnr;Datum;Kunde;Status;Betrag
R-2026-001;05.01.2026;Müller GmbH;bezahlt;1.250,00
R-2026-002;19.01.2026;Schmidt AG;offen;3.400,50
R-2026-003;02.02.2026;Müller GmbH;überfällig;10.000,00
R-2026-004;14.02.2026;Weber KG;offen;12.000,00
R-2026-005;03.03.2026;Schmidt AG;bezahlt;980,00
Total;;;;27.630,50
"""
DUE_FIRST = """Invoice,Customer,Due date,Invoice date,Amount
A-1,Kappa AB,2026-02-10,2026-01-11,100.00
A-2,Lambda HB,2026-03-05,2026-02-03,200.00
A-3,Kappa AB,2026-03-20,2026-02-18,400.00
A-4,Mu AB,2026-04-02,2026-03-03,800.00
"""
TRESORERIE = """Encaissements;;
Date;Client;Montant
03/02/2026;Durand SARL;1 200,00
17/02/2026;Lefèvre & Fils;1 250,00
;;
Décaissements;;
Date;Fournisseur;Montant
05/02/2026;Loyer bureau;950,00
21/02/2026;EDF;230,50
"""
SIDED_GL = """Date,Account,Narrative,Dr/Cr,Amount (EUR)
2026-01-02,4000,Invoice 1,Cr,"5,000.00"
2026-01-03,1200,Receipt,Dr,"5,000.00"
2026-01-09,4000,Invoice 2,Cr,"4,401.00"
2026-01-09,1400,Invoice 2,Dr,"4,401.00"
"""
LIQUIDITAET = """Position;Jan;Feb
Umsatzerlöse;4.000,00;2.500,00
Sonstige Einnahmen;500,00;250,00
Summe Einzahlungen;4.500,00;2.750,00
Miete;1.200,00;1.200,00
Löhne;2.600,00;1.700,00
Summe Auszahlungen;3.800,00;2.900,00
Überschuss/Fehlbetrag;700,00;-250,00
"""
# A bank statement with opening and closing balance lines around three transactions.
BANK = """Date,Description,Debit,Credit,Balance
01/03/2026,Opening balance,,,"5,000.00"
03/03/2026,Card payment TESCO,45.20,,"4,954.80"
10/03/2026,Salary ACME,,"2,500.00","7,454.80"
15/03/2026,Rent,"1,200.00",,"6,254.80"
31/03/2026,Closing balance,,,"6,254.80"
"""
# A shop's export: orders and a refund line, countries as two-letter codes.
ORDERS = """Order,Date,Country,Type,Net sales (EUR)
1001,2026-01-03,BE,Order,120.00
1002,2026-01-04,FR,Order,80.00
1002-R,2026-01-09,FR,Refund,-80.00
1003,2026-01-12,BE,Order,200.00
1004,2026-01-15,NL,Order,50.00
"""
# A payroll sheet: gross, tax and net pay side by side.
PAYROLL = """Employee,Department,Gross Pay,Tax,Net Pay
E. Rossi,Sales,"3,000.00",600.00,"2,400.00"
J. Berg,Sales,"2,500.00",450.00,"2,050.00"
A. Novak,Finance,"4,000.00",900.00,"3,100.00"
"""
# Budget against actual, with a percent column beside the money.
BUDGET = """Cost centre,Budget,Actual,Variance %
Marketing,"50,000.00","56,000.00",12.0%
IT,"80,000.00","72,000.00",-10.0%
HR,"30,000.00","30,600.00",2.0%
"""

# A German bank export: one signed amount column, money out below zero.
BANK_DE = """Buchungstag;Buchungstext;Verwendungszweck;Betrag (EUR)
01.02.2026;Gutschrift;Kunde Weber KG;2.400,00
03.02.2026;Lastschrift;Telekom;-49,99
10.02.2026;Überweisung;Miete Februar;-1.200,00
15.03.2026;Lastschrift;Stadtwerke;-88,40
"""
# Dutch invoices: amounts without and with VAT side by side, dates day first (the decimal comma says so).
INVOICES_NL = """Factuurnr;Datum;Klant;Bedrag excl. btw;BTW 21%;Bedrag incl. btw
F-101;05-01-2026;Van Dijk Bouw BV;1.000,00;210,00;1.210,00
F-102;19-01-2026;De Vries Transport;2.500,00;525,00;3.025,00
F-103;03-02-2026;Van Dijk Bouw BV;400,00;84,00;484,00
"""
# Open items whose open amount is a column of its own.
OPEN_ITEMS = """Customer,Invoice,Status,Invoice amount,Outstanding
Oak Dental,OD-1,Overdue,"6,250.00","6,250.00"
Oak Dental,OD-2,Paid,"3,100.00",0.00
Pem Legal,PL-1,Partially paid,"8,400.00","5,400.00"
"""
# A general-ledger export: accounts are codes, not amounts.
GL = """Date,Account,Account name,Description,Debit,Credit
2026-01-05,6100,Travel,Train tickets,120.00,
2026-01-09,2100,Accounts payable,Supplier payment,,120.00
2026-01-12,6100,Travel,Hotel,310.50,
2026-01-20,6200,Office,Paper,45.00,
"""
# A plan whose year is in its column's name, not in a date column.
PLAN = """Country,Channel,Planned sales 2026 (EUR)
BE,Retail,1000.00
NL,Online,500.00
"""

# Only a running balance: no amount column to add.
STATEMENT_BALANCES = """Date,Description,Balance
2026-01-02,Opening balance,1000.00
2026-01-05,Card payment,950.00
2026-01-09,Salary,3450.00
"""

HOSTILE = """Vendor,Status,Amount
<img src=x onerror=alert(1)>,Unpaid,100.00
**Acme** [click](javascript:alert(1)),Unpaid,50.00
Birch | Co,Paid,25.00
"""

# A French sales day book whose descriptions start like footer labels.
FACTURES = """N° facture;Date;Client;Libellé;Montant HT
F-101;05/01/2026;Durand SA;Frais de port refacturés;150,00
F-102;12/01/2026;Martin SARL;Conseil;1.200,00
F-103;03/02/2026;Durand SA;Conseil;800,00
F-104;17/02/2026;Martin SARL;Remise exceptionnelle accordée;-50,00
F-105;20/02/2026;Durand SA;Formation;400,00
Total;;;;2.500,00
"""

# A German list of balances: accounts with Soll (debit) and Haben (credit).
SALDEN = """Konto;Bezeichnung;Soll;Haben
1200;Bank;5.000,00;
1776;Umsatzsteuer;;950,00
0800;Gezeichnetes Kapital;;4.050,00
"""
# A customer's account under a title naming the customer, with footer rows
# of its debits and credits.
LEDGER_FENWICK = """Customer account: Fenwick Builders Ltd (GBP)
Date,Reference,Description,Debit,Credit
05/01/2026,INV-7001,Invoice,2400.00,
19/01/2026,INV-7014,Invoice,1150.00,
02/02/2026,INV-7030,Invoice,3675.25,
10/02/2026,CN-044,Credit note,,150.00
,,Total debits,7225.25,
,,Total credits,,150.00
"""
# A supplier's account, whose name is only in the file's name.
KREDITOR = """Datum;Beleg;Text;Soll;Haben (EUR)
05.01.2026;ER-1;Rechnung;;1.000,00
20.01.2026;ZA-1;Zahlung;600,00;
"""
# A supplier invoice with a discount and carriage between its subtotal and a
# VAT figure that is not 20% of its base.
INVOICE_BAD_VAT = """Pennine Office Interiors Ltd
Description,Qty,Unit price (GBP),VAT rate,Amount (GBP)
Standing desk,2,389.00,20%,778.00
Monitor arm,4,45.50,20%,182.00
Subtotal,,,,960.00
Discount 5%,,,,-48.00
Carriage,,,20%,25.00
VAT 20%,,,,197.00
Total due,,,,1134.00
"""
# A Spanish invoice: base imponible, IVA at 21 % and its total.
FACTURA = """Concepto;Cantidad;Precio;Importe (EUR)
Consultoría;10;95,00;950,00
Licencia anual;1;1.200,00;1.200,00
Base imponible;;;2.150,00
IVA 21%;;;451,50
Total factura;;;2.601,50
"""

# A UK VAT return: one figure per box, two of them worked out of others.
VAT_RETURN = """VAT return 1 April to 30 June 2026 (GBP)
Box,Description,Amount
1,VAT due on sales and other outputs,8200.00
2,VAT due on acquisitions from other member states,0.00
3,Total VAT due (box 1 + box 2),8200.00
4,VAT reclaimed on purchases and other inputs,3150.40
5,Net VAT to pay to HMRC (box 3 - box 4),5049.60
6,Total value of sales excluding VAT,41000.00
7,Total value of purchases excluding VAT,15752.00
"""
# A US sales tax return whose keys are written "Line 1", "Line 2"; line 3's
# label works it out of lines 1 and 2, but 160,530.00 is a slip for 160,350.00.
SALES_TAX_RETURN = """Sales and use tax return - quarter ended 30 June 2026 (USD)
Line,Description,Amount
Line 1,Gross sales,"184,250.00"
Line 2,Exempt and resale sales,"23,900.00"
Line 3,Taxable sales (the difference between lines 1 and 2),"160,530.00"
Line 4,Purchases subject to use tax,"1,200.00"
"""
# A German petty cash book: receipts and payments side by side, a Summe row under both.
KASSENBUCH = """Kassenbuch Juni 2026 (EUR)
Datum;Beleg;Text;Einnahmen;Ausgaben
02.06.2026;K-01;Barverkauf Messe;450,00;
05.06.2026;K-02;Porto;;12,40
09.06.2026;K-03;Bürobedarf;;38,90
Summe;;;450,00;51,30
"""
# A cheque book kept by hand: "Payments" and "Paid in", a slip of 36.00 on 12/04 carried on.
CHEQUE_BOOK = """Date,Cheque,Details,Payments,Paid in,Balance
01/04/2026,,Balance brought forward,,,"1,500.00"
03/04/2026,201,Window cleaner,45.00,,"1,455.00"
07/04/2026,,Takings banked,,620.00,"2,075.00"
12/04/2026,202,Plumber,180.00,,"1,859.00"
20/04/2026,203,Shop insurance,95.00,,"1,764.00"
"""
# A French equipment loan's repayment table, spaces grouping thousands; 31/03 closes 10,00 high.
PRET = """Tableau d'amortissement - prêt équipement (EUR)
Échéance;Capital début;Intérêts;Mensualité;Amortissement;Capital fin
31/01/2026;12 000,00;40,00;1 040,00;1 000,00;11 000,00
28/02/2026;11 000,00;36,67;1 040,00;1 003,33;9 996,67
31/03/2026;9 996,67;33,32;1 040,00;1 006,68;8 999,99
30/04/2026;8 989,99;29,97;1 040,00;1 010,03;7 979,96
"""
# A UK bank reconciliation, a cheque-number column and its sections' totals.
BANK_REC = """Bank reconciliation at 30 June 2026 (GBP)
Details,Cheque no,Amount
Balance per bank statement,,"8,420.00"
Add: lodgements not yet credited,,
Takings 29 June,,"1,150.00"
Takings 30 June,,980.00
Total lodgements not yet credited,,"2,130.00"
Less: unpresented cheques,,
Harrow Supplies,004512,-640.00
City Council business rates,004515,"-1,210.00"
Total unpresented cheques,,"-1,850.00"
Balance per cash book,,"8,700.00"
"""
# The same with a date column first, blank on the summary rows: the labels stand second.
BANK_REC_DATED = """Bank reconciliation, 30 September 2026 (GBP)
Date,Details,Reference,Amount
,Balance per bank statement,,"5,210.00"
,Add: outstanding lodgements,,
28/09/2026,Counter takings,LDG-0917,620.50
30/09/2026,Card settlement,LDG-0918,835.00
,Total outstanding lodgements,,"1,455.50"
,Balance per cash book,,"6,665.50"
"""
# A month's cash forecast: GST is one of the payments, with more after it.
CASH_MONTH = """Cash flow forecast July 2026 (NZD)
Item,Amount
Opening cash,"12,000.00"
Customer receipts,"18,400.00"
Wages,"-7,200.00"
GST,"-2,150.00"
Rent,"-3,000.00"
Closing cash,"18,050.00"
"""
# A German bank export: dates as YYYYMMDD, unsigned amounts, S (Soll, out) or H (Haben, in).
UMSATZ_SH = """Buchungsdatum;Empfänger;Verwendungszweck;Betrag;S/H
20260402;Stadtwerke Köln;Abschlag April;184,00;S
20260409;Kunde Brandt;Rechnung 2026-118;2.350,00;H
20260415;Vermieter Sommer;Miete April;1.200,00;S
20260503;Kunde Ostwald;Rechnung 2026-121;980,00;H
20260506;Telekom;Mobilfunk Mai;49,95;S
"""
# A quarter's cash budget with a column per month, outflows written negative.
CASH_BUDGET = """Cash budget Q3 2026 (EUR)
Item,Jul,Aug,Sep,Total
Opening balance,"12,000.00","9,450.00","14,100.00","12,000.00"
Sales receipts,"18,500.00","21,300.00","19,900.00","59,700.00"
Wages,"-15,200.00","-15,200.00","-15,900.00","-46,300.00"
Overheads,"-5,850.00","-1,450.00","-6,250.00","-13,550.00"
Closing balance,"9,450.00","14,100.00","11,850.00","11,850.00"
"""
# A four-week forecast numbering its weeks as columns, their dates on a second
# header row; creditor payments' Total (15,150.00) is 100.00 more than its weeks.
WEEKLY_FORECAST = """Weekly cash forecast (AUD)
Week,1,2,3,4,Total
Week ending,07/08/2026,14/08/2026,21/08/2026,28/08/2026,
Cash at start,"5,000.00","6,200.00","4,950.00","7,400.00","5,000.00"
Debtor receipts,"4,100.00","3,250.00","6,000.00","2,900.00","16,250.00"
Creditor payments,"2,900.00","4,500.00","3,550.00","4,100.00","15,150.00"
Cash at end,"6,200.00","4,950.00","7,400.00","6,200.00","6,200.00"
"""
# A Canadian cheque register: cheque numbers beside a pre-authorised debit (PAD) and deposits.
CHEQUE_REGISTER_CA = """Date,Chq #,Payee,Withdrawal,Deposit,Balance
2026-07-02,,Opening balance,,,"3,200.00"
2026-07-03,3101,Maple Leaf Printing,240.00,,"2,960.00"
2026-07-08,PAD,Hydro One,"1,180.00",,"1,780.00"
2026-07-10,,Client deposit - Birchwood,,"2,500.00","4,280.00"
2026-07-15,3102,Northern Office Supply,615.40,,"3,664.60"
2026-07-22,3103,City of Ottawa,"1,020.00",,"2,644.60"
"""
# A Dutch car lease schedule: the liability at each year's start and end, its interest (Rente).
LEASESCHEMA = """Leaseschema bedrijfswagen (EUR)
Jaar;Datum;Verplichting begin;Rente;Termijn;Verplichting eind
1;31-12-2026;30.000,00;1.200,00;8.000,00;23.200,00
2;31-12-2027;23.200,00;928,00;8.000,00;16.128,00
3;31-12-2028;16.128,00;645,12;8.000,00;8.773,12
4;31-12-2029;8.773,12;350,92;8.000,00;1.124,04
"""
# A German advance VAT return keyed by Kennzahl, its last figure mis-keyed.
USTVA = """Kz;Bezeichnung;Betrag (EUR)
81;Umsatzsteuer 19 %;3.800,00
86;Umsatzsteuer 7 %;140,00
66;Vorsteuerbeträge;1.210,50
83;Vorauszahlung: Kz 81 + Kz 86 - Kz 66;2.792,50
"""
# Sales by country, the countries written out in German.
LAENDER = """Land;Umsatz (EUR)
Belgien;100,00
Frankreich;50,00
Belgien;20,00
Spanien;5,00
"""
# A US card statement, month first (05/14 says so): purchases, a refund, the card's payment.
CARD_US = """Transaction date,Description,Amount (USD)
05/03/2026,OFFICE DEPOT #221,45.90
05/09/2026,PAYMENT RECEIVED - THANK YOU,-1800.00
05/14/2026,MARRIOTT BOSTON,310.00
05/20/2026,OFFICE DEPOT #221 REFUND,-45.90
05/28/2026,FEDEX 7781,92.15
06/02/2026,DELTA AIR LINES,455.00
"""
# A German card statement: the title says it is a card's.
KARTE_DE = """Kreditkartenabrechnung April 2026
Datum;Buchungstext;Betrag (EUR)
02.04.2026;LUFTHANSA;120,00
10.04.2026;ZAHLUNG - DANKE;-500,00
18.04.2026;HOTEL ADLON;64,50
"""
# The GL's gross pay per department, against the payroll above.
PAYROLL_GL = """Nominal,Department,Gross pay per GL
7000,Sales,"5,500.00"
7000,Finance,"4,090.00"
"""
# A German payroll by cost centre and the ledger's figure per cost centre.
LOHN = """Mitarbeiter;Kostenstelle;Brutto (EUR);Netto (EUR)
A. Weber;Vertrieb;3.000,00;2.000,00
B. Kaya;Vertrieb;2.500,00;1.700,00
C. Roth;Verwaltung;4.000,00;2.600,00
"""
FIBU = """Kostenstelle;Brutto laut FiBu (EUR)
Vertrieb;5.500,00
Verwaltung;4.100,00
"""
# Two invoices one after the other, neither's VAT 20% of its base.
TWO_INVOICES = """Description,Amount (GBP)
Desk,100.00
Subtotal,100.00
VAT 20%,21.00
Total due,121.00
Chair,50.00
Subtotal,50.00
VAT 20%,12.00
Total due,62.00
"""
# An employer's payment record keyed by box, no box worked out of others.
P32 = """Employer payment record 2026-27 (GBP)
Box,Item,Amount
1,Total PAYE tax,4210.00
2,Student loan deductions,120.00
3,Total NICs,3880.55
4,Employment Allowance claimed,1250.00
"""
# Polish sales invoices: day-first dotted dates, space-grouped złoty, a Razem row.
FAKTURY = """Nr faktury;Data wystawienia;Termin płatności;Kontrahent;Netto (PLN);VAT (PLN);Brutto (PLN);Status
FV/2026/03/001;02.03.2026;16.03.2026;Hydro-Bud Sp. z o.o.;1 000,00;230,00;1 230,00;zapłacona
FV/2026/03/002;10.03.2026;09.04.2026;Transkom S.A.;2 000,00;460,00;2 460,00;niezapłacona
FV/2026/03/003;20.03.2026;19.04.2026;Hydro-Bud Sp. z o.o.;500,00;40,00;540,00;zapłacona
Razem;;;;3 500,00;730,00;4 230,00;
"""
# Swedish customer invoices under a title naming the currency; the Summa's Moms is mis-keyed.
KUNDFAKTUROR = """Kundfakturor april 2026 - belopp i SEK
Fakturanr;Fakturadatum;Förfallodatum;Kund;Belopp exkl. moms;Moms 25%;Att betala;Status
101;2026-04-02;2026-05-02;Norrlands Trä AB;1 000,00;250,00;1 250,00;Betald
102;2026-04-15;2026-05-15;Fjällbacka Fisk HB;2 000,00;500,00;2 500,00;Obetald
103;2026-04-20;2026-05-20;Norrlands Trä AB;400,00;100,00;500,00;Obetald
Summa;;;;3 400,00;805,00;4 250,00;
"""
# An expense claim whose footer takes off what the company card paid.
CLAIM = """Date,Type,Details,Amount (GBP),Paid by
02/06/2026,Mileage,Client visit (miles),95.40,Employee
02/06/2026,Parking,NCP Leeds,14.50,Employee
03/06/2026,Rail,London return,148.20,Company card
,,Total expenses,258.10,
,,Less paid by company card,-148.20,
,,Reimbursable to employee,109.90,
"""
# A commission statement whose net payable is wrong.
COMMISSION = """Rep,Deal,Commission (GBP)
A. Shah,Deal 1,100.00
A. Shah,Deal 2,200.00
Total,,300.00
Less advance paid,,-120.00
Net payable,,190.00
"""
# An intercompany receivable kept in pounds and in euros, and the subsidiary's payable in euros,
# each closing on a balance row.
IC_PARENT = """Ref,Date,Description,Amount (GBP),Amount (EUR)
IC-1,05/03/2026,Management fee,10000.00,11650.00
IC-2,12/03/2026,IT recharge,2000.00,2330.00
IC-3,31/03/2026,Insurance recharge,2000.00,2330.00
Balance at 31/03/2026,,,14000.00,16310.00
"""
IC_SUB = """Beleg;Datum;Buchungstext;Betrag EUR
IC-1;06.03.2026;Management Fee;11.700,00
IC-2;13.03.2026;IT-Weiterbelastung;2.330,00
Saldo 31.03.2026;;;14.030,00
"""
IC_SUB_US = """Reference,Date,Amount (USD)
IC-7,03/13/2026,1000.00
IC-8,03/19/2026,2000.00
Balance as of 03/31/2026,,3000.00
"""
IC_PARENT_CA = """Reference,Date,Amount CAD,Amount USD
IC-7,03/13/2026,1370.00,1000.00
IC-8,03/19/2026,2767.40,2020.00
"""
# An inventory valuation with one extension mis-keyed.
INVENTORY = """Inventory valuation at 12/31/2026 (USD)
SKU,Warehouse,Qty on hand,Unit cost,Extended value
BR-1,Dallas,1000,2.95,2950.00
BR-2,Dallas,96,12.50,1200.00
VL-5,Reno,40,12.50,550.00
"""
# Mexican issued invoices: subtotal, IVA and total, one cancelled.
CFDI = """Serie-Folio,Fecha de emisión,Nombre receptor,Subtotal,IVA 16%,Total,Estatus
A-1,04/05/2026,Grupo Orión SA de CV,"$2,000.00","$320.00","$2,320.00",Vigente
A-2,13/05/2026,Grupo Orión SA de CV,"$1,000.00","$160.00","$1,160.00",Cancelado
A-3,19/05/2026,Ricardo Méndez,"$500.00","$80.00","$580.00",Vigente
"""
# Canadian sales: GST, PST and HST by province, each in a column of its own.
SALES_CA = """Invoice #,Invoice Date,Customer,Prov.,Subtotal (CAD),GST 5%,PST 7%,HST 13%,Invoice Total (CAD)
INV-1,2026-01-06,Maple Leaf Dental,BC,1250.00,62.50,87.50,,1400.00
INV-2,2026-01-14,Lakeshore Property,ON,3400.00,,,442.00,3842.00
INV-3,2026-02-03,Lakeshore Property,ON,1975.50,,,256.82,2232.32
INV-4,2026-03-20,Maple Leaf Dental,BC,730.00,36.50,51.10,,817.60
INV-5,2026-04-02,Lakeshore Property,ON,1000.00,,,130.00,1130.00
"""
# Sales by region with the months as columns and a Total row and column.
PIVOT = """Sales by region and month - H1 2026 (USD)
Region,Jan,Feb,Mar,Apr,May,Jun,Total
North,42150,38920,45300,47815,44260,49005,267450
South,31480,29975,33210,35640,36905,34470,201680
West,51230,48760,54980,56315,53870,58440,323595
Total,124860,117655,133490,139770,135035,141915,792725
"""
# A budget by quarter, in Dutch number format.
BUDGET_Q = """Operating budget FY2027 - EUR
Cost line;Q1;Q2;Q3;Q4;FY 2027
Travel;8.500,00;12.000,00;6.200,00;9.800,00;36.500,00
Rent;36.000,00;36.000,00;36.000,00;36.000,00;144.000,00
"""
# German invoices, one cancelled.
RECHNUNGEN = """Rechnung;Datum;Kunde;Betrag (EUR);Status
R-1;05.01.2026;Weber KG;1.250,00;bezahlt
R-2;19.01.2026;Weber KG;3.400,50;storniert
R-3;02.02.2026;Schmidt AG;480,00;offen
"""
# A petty cash book: receipts, payments and a running balance, lines whose details start like labels.
PETTY = """Petty cash book - April 2026
Date,Voucher,Details,Receipts (£),Payments (£),Balance (£)
01/04/2026,,Opening float,,,200.00
03/04/2026,PC-41,Postage stamps,,24.60,175.40
07/04/2026,PC-42,Milk and tea,,8.75,166.65
14/04/2026,,Top-up - cheque 100412,150.00,,316.65
21/04/2026,PC-45,Postage - parcel to client,,12.85,303.80
30/04/2026,,Closing balance,,,303.80
"""
# A German account statement whose closing balance carries a slip.
KONTO_SLIP = """Buchungstag;Text;Betrag (EUR);Saldo (EUR)
01.03.2026;Anfangssaldo;;4.520,10
03.03.2026;Lastschrift Telekom;-182,40;4.337,70
10.03.2026;Gutschrift Weber KG;2.400,00;6.737,70
31.03.2026;Endsaldo;;6.773,70
"""
# A Mexican trial balance with opening balance, debits (cargos), credits (abonos) and closing balance.
BALANZA = """Balanza de comprobación - mayo 2026 (MXN)
Cuenta,Nombre,Saldo inicial,Cargos,Abonos,Saldo final
1101,Bancos,245300.00,298150.00,333670.00,209780.00
1201,Clientes,318750.00,436900.00,401380.00,354720.00
4101,Ventas,-564050.00,0.00,0.00,-564050.00
,Sumas,0.00,735050.00,735050.00,450.00
"""
BALANZA_PROV = """Balanza de comprobación - mayo 2026 (MXN)
Cuenta,Nombre,Saldo inicial,Cargos,Abonos,Saldo final
1101,Bancos,245300.00,312640.00,298150.00,259790.00
2101,Proveedores,-186400.00,298150.00,312640.00,-200890.00
3101,Capital,-58900.00,0.00,0.00,-58900.00
"""
TB_MOVEMENTS = """Account,Opening balance,Debits,Credits,Closing balance
1100 Debtors,1000.00,500.00,200.00,1300.00
4000 Sales,-1000.00,200.00,500.00,-1300.00
"""
# A US checking export: withdrawals in brackets, check numbers on the lines paid by check.
CHECKING_US = """Date\tDescription\tCheck #\tAmount (USD)
05/01/2026\tONLINE TRANSFER FROM SAVINGS\t\t2,500.00
05/04/2026\tCHECK 1044\t1044\t(1,250.00)
05/12/2026\tDEPOSIT - MOBILE\t\t3,418.60
05/15/2026\tACH DEBIT PAYROLL\t\t(6,842.17)
05/28/2026\tCHECK 1045\t1045\t(2,275.00)
"""
# A UK current account with paid out / paid in columns and cheque numbers.
CURRENT_UK = """Date,Details,Cheque no.,Paid out (GBP),Paid in (GBP)
02/06/2026,Cheque,100231,400.00,
05/06/2026,Lodgement,,,1000.00
09/06/2026,Cheque,100232,60.00,
15/06/2026,Card - Tesco,,25.40,
"""
# An Australian BAS worksheet keyed by label ("G1", "1A"), its net figure mis-keyed.
BAS = """BAS worksheet - quarter ended 30 September 2026 (AUD)
Label,Description,Amount
G1,Total sales (including any GST),148500.00
G2,Export sales,12000.00
G3,Other GST-free sales,4300.00
G10,Capital purchases (including any GST),8800.00
1A,GST on sales,12018.18
1B,GST on purchases,7300.00
9,Net GST payable (1A less 1B),4798.18
"""
# A supplier's statement and our purchase ledger for it, invoices numbered, the payment not.
SUPPLIER_STMT = """Date,Type,Reference,Debit,Credit,Balance
01/04/2026,Balance brought forward,,,,1240.00
04/04/2026,Invoice,58812,860.40,,2100.40
11/04/2026,Invoice,58840,1315.00,,3415.40
15/04/2026,Payment received - thank you,,,1240.00,2175.40
29/04/2026,Invoice,58901,1108.20,,3283.60
"""
OUR_LEDGER = """Date,Our ref,Supplier invoice,Details,Debit,Credit,Balance
01/04/2026,,,Opening balance,,,1240.00
05/04/2026,PI-7712,58812,Cartons,,860.40,2100.40
12/04/2026,PI-7719,58840,Stretch film,,1351.00,3451.40
14/04/2026,PAY-331,,BACS payment,1240.00,,2211.40
"""
KREDITOR_BELEG = """Datum;Beleg;Text;Betrag (EUR)
05.03.2026;4711;Rechnung Weber;500,00
12.03.2026;4712;Rechnung Weber;1.200,00
"""
LIEFERANT = """Datum;Rechnung;Betrag (EUR)
04.03.2026;4711;550,00
11.03.2026;4712;1.200,00
"""
# Hotel invoice lines at two VAT rates.
HOTEL_LINES = """Item,Net (EUR),VAT rate,VAT (EUR)
Room,420.00,13.5%,56.70
Breakfast,54.00,13.5%,7.29
Bar,36.00,23%,8.28
Spa,250.00,23%,57.50
"""
# Polish invoices with their VAT rate.
STAWKI = """Nr faktury;Netto (PLN);Stawka VAT;VAT (PLN)
FV/1;12 400,00;23%;2 852,00
FV/2;860,00;8%;68,80
FV/3;1 420,00;8%;113,60
"""
# A Brazilian company's book of its bank account: debits (Débito) are money in.
RAZAO = """Razão - Conta 1.1.1.02 Banco
Data;Histórico;Débito;Crédito;Saldo
01/02/2026;Saldo anterior;;;R$ 1.000,00
03/02/2026;Recebimento cliente;R$ 500,00;;R$ 1.500,00
06/02/2026;Pagamento fornecedor;;R$ 200,00;R$ 1.300,00
10/02/2026;Tarifa bancária;;R$ 10,00;R$ 1.290,00
"""
# A loan schedule, a row per month named as text.
LOAN = """Month,Opening balance,Interest,Repayment,Principal,Closing balance
Jan 2026,10000.00,60.00,1000.00,940.00,9060.00
Feb 2026,9060.00,54.36,1000.00,945.64,8114.36
Mar 2026,8114.36,48.69,1000.00,951.31,7163.05
Apr 2026,7163.05,42.98,1000.00,957.02,6206.03
"""
# An aged debtors summary with buckets as columns.
AGED = """Aged debtors at 31/05/2026 (GBP)
Customer,Current,1-30,31-60,61-90,90+,Total
Harrow & Finch,2450.00,1120.00,,,,3570.00
Moorland Farms,800.00,,400.00,1120.00,,2320.00
Orchard Care,,,,300.00,640.00,940.00
Total,3250.00,1120.00,400.00,1420.00,640.00,6830.00
"""
# An invoice whose first line does not multiply out.
INVOICE_BAD_LINE = """Description,Qty,Unit price (GBP),Amount (GBP)
Desk,2,100.00,220.00
Chair,4,25.00,100.00
Subtotal,,,320.00
Discount,,,-20.00
VAT 20%,,,60.00
Total due,,,360.00
"""
# A South African timesheet with its fees, VAT and total due.
TIMESHEET = """Time and fees - August 2026 (ZAR)
Date;Consultant;Hours;Rate (R);Fee (R)
2026/08/03;Thandi Mokoena;5,0;1 850,00;9 250,00
2026/08/06;Thandi Mokoena;3,0;1 850,00;5 650,00
;Total fees;8,0;;14 900,00
;VAT 15%;;;2 235,00
;Total due;;;17 135,00
"""
# A sales and cost-of-sales ledger: sales are credits with one credit
# note (a debit), costs are debits with one supplier credit.
#   row 2 Jan Sales 7712 2,980.00 Cr; row 3 04/02 7713 1,460.25 Cr; row 4 11/02 CN-88 415.00 Dr;
#   row 5 18/02 7714 7,030.00 Cr; row 6 27/02 7715 2,295.80 Cr; row 7 Mar 7716 9,105.00 Cr;
#   row 8 03/02 COS 2,755.60 Dr; row 9 16/02 912.35 Dr; row 10 20/02 140.00 Cr; row 11 24/02 418.90 Dr;
#   row 12 Mar COS 3,120.75 Dr
GL_SALES = """Date,Journal,Account,Account name,Description,Debit,Credit
2026-01-26,SJ-0103,4000,Sales,Invoice 7712 Carver's Deli,,2980.00
2026-02-04,SJ-0104,4000,Sales,Invoice 7713 Portside Café,,1460.25
2026-02-11,SJ-0105,4000,Sales,Credit note CN-88 Greenway Stores,415.00,
2026-02-18,SJ-0106,4000,Sales,Invoice 7714 Greenway Stores,,7030.00
2026-02-27,SJ-0107,4000,Sales,Invoice 7715 Hilltop School,,2295.80
2026-03-06,SJ-0108,4000,Sales,Invoice 7716 Carver's Deli,,9105.00
2026-02-03,PJ-0203,5000,Cost of sales,Harvest Wholesale inv 44187,2755.60,
2026-02-16,PJ-0204,5000,Cost of sales,Dairy Direct inv DD-5561,912.35,
2026-02-20,PJ-0205,5000,Cost of sales,Harvest Wholesale credit 44187C,,140.00
2026-02-24,PJ-0206,5000,Cost of sales,Packwell boxes inv 3391,418.90,
2026-03-02,PJ-0207,5000,Cost of sales,Harvest Wholesale inv 44240,3120.75,
"""
# The same in a German revenue account: Haben are the sales, one Gutschrift in Soll.
#   row 2 03.02 1.200,00 H; row 3 10.02 G-12 150,00 S; row 4 17.02 4.850,00 H;
#   row 5 24.02 2.300,00 H; row 6 05.03 9.900,00 H
ERLOESE = """Datum;Konto;Bezeichnung;Buchungstext;Soll;Haben
03.02.2026;8400;Erlöse;Rechnung 501 Müller GmbH;;1.200,00
10.02.2026;8400;Erlöse;Gutschrift G-12 Müller GmbH;150,00;
17.02.2026;8400;Erlöse;Rechnung 502 Schmidt KG;;4.850,00
24.02.2026;8400;Erlöse;Rechnung 503 Weber AG;;2.300,00
05.03.2026;8400;Erlöse;Rechnung 504 Weber AG;;9.900,00
"""
# Pesos written with a bare "$": the currency column, a title or both
# currencies side by side say which "$" each amount is.
CFDI_MONEDA = """Folio,Fecha,Cliente,Moneda,Total,Estatus
A-1,04/05/2026,Grupo Orión SA de CV,MXN,"$2,320.00",Vigente
A-2,13/05/2026,Grupo Orión SA de CV,MXN,"$1,160.00",Cancelado
A-3,19/05/2026,Ricardo Méndez,MXN,"$580.00",Vigente
"""
VENTAS_PESOS = """Ventas de mayo 2026 - importes en pesos mexicanos
Fecha,Cliente,Importe
04/05/2026,Grupo Orión,"$2,320.00"
19/05/2026,Ricardo Méndez,"$580.00"
"""
DOLLARS_AND_PESOS = """Invoice,Customer,Currency,Amount
F-1,Grupo Orión,MXN,"$1,000.00"
F-2,Lone Star Supply,USD,$50.00
F-3,Grupo Orión,MXN,$200.00
"""
# A prepaid travel card: top-ups in, bookings out.
PREPAID = """Date,Description,Amount (EUR)
2026-05-02,Top-up via SEPA transfer,500.00
2026-05-06,Lufthansa booking LH-4411,-318.40
2026-05-14,Top-up via SEPA transfer,250.00
2026-05-20,Hotel Adlon Berlin,-212.00
2026-06-03,Top-up via SEPA transfer,400.00
"""
# Bank lines naming the payee inside their text, after the kind of payment.
STATEMENT_IE = """Date,Description,Money out,Money in,Balance
2026-03-01,Opening balance,,,6215.40
2026-03-02,DD ESB Networks,184.62,,6030.78
2026-03-10,SEPA transfer Revenue Commissioners VAT,3412.00,,2618.78
2026-03-13,Lodgement - Bayview Hotel,,1280.50,3899.28
2026-03-27,SEPA transfer Revenue Commissioners PAYE,1874.16,,2025.12
"""
UMSAETZE_FA = """Buchungstag;Buchungstext;Verwendungszweck;Betrag (EUR)
05.03.2026;Überweisung;Finanzamt Köln-Mitte USt Februar;-4.210,00
09.03.2026;Lastschrift;Stadtwerke Köln Strom;-312,40
10.04.2026;Überweisung;Finanzamt Köln-Mitte USt März;-3.980,50
15.04.2026;Gutschrift;Weber KG Rechnung 4711;1.250,00
"""
# An expense claim's lines, before its footer.
CLAIM_LINES = """Date,Type,Amount (GBP),Paid by
02/06/2026,Mileage,95.40,Employee
03/06/2026,Rail,148.20,Company card
03/06/2026,Parking,14.50,Employee
"""
# A payment provider's export in German: two payments, their payout, a third and its refund.
UMSAETZE = """Datum;Typ;Beschreibung;Betrag;Gebühr;Netto
01.07.2026;Zahlung;Bestellung 1;100,00;3,00;97,00
01.07.2026;Zahlung;Bestellung 2;50,00;1,50;48,50
02.07.2026;Auszahlung;Auszahlung an Bank;-145,50;0,00;-145,50
03.07.2026;Zahlung;Bestellung 3;200,00;6,00;194,00
03.07.2026;Rückerstattung;Bestellung 1;-20,00;0,00;-20,00
"""
# A card billed in pounds with spending abroad: the foreign amount and its currency beside the
# pounds the card charged.
CARD_GBP = """Date,Merchant,Foreign amount,Currency,Amount (GBP)
03/03/2026,HOTEL SACHER WIEN,420.00,EUR,359.10
03/03/2026,FX FEE,,,9.87
05/03/2026,PRET A MANGER,,,6.45
09/03/2026,DELTA AIR LINES,610.00,USD,482.27
09/03/2026,FX FEE,,,13.26
12/03/2026,DELTA AIR LINES REFUND,-120.00,USD,-94.87
"""
# Hours with a yes/no column saying which are charged to the client.
TIMESHEET_AU = """Week ending,Staff member,Client,Task,Hrs,Chargeable,Value (AUD)
06/03/2026,J. Nguyen,Koala Freight,Audit fieldwork,7.5,Yes,1350.00
06/03/2026,J. Nguyen,Internal,Team meeting,1.0,No,180.00
06/03/2026,P. Walsh,Koala Freight,Audit review,3.25,Yes,812.50
13/03/2026,P. Walsh,Banksia Wines,Tax return,4.0,Yes,1000.00
13/03/2026,J. Nguyen,Internal,CPD training,2.5,No,450.00
"""
# A payroll's deductions from pay beside what the employer pays on top.
PAYROLL_UK = """Employee,Team,Gross pay,Employer NI,Employer pension,Employee NI,Employee pension,Income tax,Net pay,\
Total employer cost
A. Patel,Sales,3200.00,333.96,96.00,189.60,160.00,430.00,2420.40,3629.96
B. Jones,Sales,2800.00,278.76,84.00,157.60,140.00,350.00,2152.40,3162.76
C. Evans,Finance,4100.00,458.16,123.00,261.60,205.00,610.00,3023.40,4681.16
"""
# An aging whose last bucket is written "121 and over".
AGING_121 = """Customer,Invoice,Current,1-30,31-60,61-90,91-120,121 and over,Total
Brookfield Ltd,BF-301,1200.00,,,,,,1200.00
Brookfield Ltd,BF-288,,,,,640.00,,640.00
Calder & Sons,CS-77,,,,980.00,,,980.00
Dunmore plc,DP-12,,,,,,2150.00,2150.00
Dunmore plc,DP-19,,,,,310.00,,310.00
"""
# A French supplier ledger: invoices are credits written below nought, suppliers by account number.
GRAND_LIVRE = """Fournisseur;Nom;Pièce;Date;Montant
401100;Papeterie Lemaire;FA-88;02/03/2026;-1250,00
401100;Papeterie Lemaire;RG-12;10/03/2026;1250,00
401200;Transports Girard;FA-91;05/03/2026;-3480,00
401300;Imprimerie Vasseur;FA-95;07/03/2026;-760,00
401300;Imprimerie Vasseur;FA-97;18/03/2026;-2100,00
"""
# Amounts headed with and without their tax, no column called net or gross.
INVOICES_INCL = """Invoice,Customer,Amount excl. VAT,VAT,Amount incl. VAT
F-1,Acme,100.00,20.00,120.00
F-2,Bolt,50.00,10.00,60.00
F-3,Acme,80.00,16.00,96.00
"""
# A Japanese expense list: yen after the figure, a title above the header.
JP_EXPENSES = """経費精算 2026年3月
日付 Date,担当 Staff,金額 Amount
2026/03/02,Tanaka,"12,400円"
2026/03/09,Suzuki,"3,980円"
2026/03/15,Tanaka,"1,050円"
"""
# Australian invoices at 10% GST and GST-free.
GST_INVOICES = """Invoice,Customer,GST rate,Ex GST,GST,Inc GST
A-101,Kelly Plumbing,10%,"1,000.00",100.00,"1,100.00"
A-102,Bondi Bakery,0%,250.00,0.00,250.00
A-103,Kelly Plumbing,10%,400.00,40.00,440.00
"""
# A ledger export: a format record wider than the header above it, and
# unsigned amounts whose side a D/C column marks.
MARKED_GL = """EXPORT;V2;GL;2026;01;EUR;LEDGER
Amount;D/C;Account;Date;Text
100.00;D;6100;2026-01-05;Taxi
40.00;C;6100;2026-01-12;Taxi refund
250.00;D;6200;2026-01-20;Hotel
"""
# A trial balance of one signed balance per nominal code, credits below nought.
SIGNED_TB = """Nominal,Name,Balance (EUR)
0010,Freehold property,"68,000.00"
1100,Debtors control,"8,450.00"
2100,Creditors control,"-6,300.00"
3200,Profit and loss reserve,"-41,650.00"
4000,Sales - UK,"-95,000.00"
4010,Sales - export,"-12,500.00"
5000,Materials,"61,000.00"
7100,Rent,"18,000.00"
"""
# Spanish invoices with what was collected and what is left, no status.
FACTURAS = """Factura;Fecha;Cliente;Importe;Cobrado;Pendiente
F-01;10/03/2026;Ruiz SL;1.000,00;1.000,00;0,00
F-02;15/03/2026;Gómez SA;500,00;200,00;300,00
F-03;02/04/2026;Ruiz SL;750,00;0,00;750,00
F-04;20/04/2026;Pérez;250,00;250,00;0,00
"""
# A German cash report: receipts, then payments with a header of their own.
KASSENBERICHT = """Kassenbericht März 2026 (EUR)
Einnahmen
Datum;Von;Beleg;Betrag
03.03.2026;Bäckerei Huber;E-11;420,00
17.03.2026;Café Rose;E-12;180,50
Summe Einnahmen;;;600,50
Ausgaben
Datum;An;Beleg;Betrag
05.03.2026;Metro;A-31;230,00
12.03.2026;Stadtwerke;A-32;95,40
20.03.2026;Metro;A-33;64,10
Summe Ausgaben;;;389,50
"""
# A bank reconciliation in sections: each heading row's lines closed by its total.
BANK_REC_UK = """Bank reconciliation - Current account - 30 June 2026
Item,Ref,Date,GBP
Balance per bank statement,,30/06/2026,"18,420.10"
Add: deposits in transit,,,
Receipt - Hale & Co,LOD-771,29/06/2026,"2,150.00"
Receipt - Penrose Ltd,LOD-772,30/06/2026,640.25
Total deposits in transit,,,"2,790.25"
Less: uncleared cheques,,,
Cheque 004518 Marsh Electrical,004518,21/06/2026,-980.00
Cheque 004521 HMRC,004521,26/06/2026,"-4,312.60"
Total uncleared cheques,,,"-5,292.60"
Balance per cash book,,30/06/2026,"15,917.75"
Unexplained difference,,,0.00
"""
# An invoice whose tax is a row of its own under its lines and subtotal.
RECHNUNG_DE = """Beschreibung;Betrag EUR
Beratung;1.200,00
Reisekosten;350,00
Zwischensumme;1.550,00
MwSt 19%;294,50
Gesamtbetrag;1.844,50
"""
# A branch report whose header's second line gives each column's unit.
VESTIGINGEN = """Vestiging;Maand;Omzet excl. btw;Btw 21%;Klanten
;;EUR;EUR;aantal
Utrecht;januari 2026;12.400,00;2.604,00;1.210
Utrecht;februari 2026;11.950,00;2.509,50;1.180
Breda;januari 2026;8.300,00;1.743,00;764
"""
# A customer's transactions: invoices and the payments against them.
CUSTOMER_TX = """Date,Type,Customer,Amount
2026-03-02,Invoice,Acme,"1,200.00"
2026-03-09,Payment,Acme,"-1,200.00"
2026-03-20,Invoice,Birch,800.00
2026-04-03,Payment,Birch,-500.00
"""
# Revenue recognised month by month, each month a column of its own.
RECOGNISED = """Contract,Customer,Start date,Contract value,Recognised Apr,Recognised May,Recognised Jun
C-1,Alder,2026-04-01,1200.00,100.00,100.00,100.00
C-2,Birch,2026-05-10,2400.00,0.00,150.00,200.00
C-3,Cedar,2026-03-15,600.00,50.00,50.00,50.00
"""
# Fixed assets disposed of, each with its gain or (loss).
ABGAENGE = """Anlage;Bezeichnung;Buchwert;Erlös;Gewinn/(Verlust)
A-1;Pkw VW Passat;8.000,00;9.500,00;1.500,00
A-2;Server;3.200,00;1.000,00;(2.200,00)
A-3;Drucker;400,00;150,00;(250,00)
"""
# German invoices whose paid column says only Ja or Nein.
RECHNUNGEN_BEZAHLT = """Rechnung;Kunde;Betrag;Bezahlt
R-101;Huber KG;1.200,00;Ja
R-102;Moser GmbH;800,00;Nein
R-103;Huber KG;450,00;Nein
"""
# Shares sold, each at a profit or a loss, written with brackets.
SHARE_SALES = """Sale,Security,Proceeds,Cost,Profit/(Loss)
S-1,Northwind plc,"12,400.00","10,150.00","2,250.00"
S-2,Contoso plc,"3,100.00","4,875.00","(1,775.00)"
S-3,Fabrikam plc,"8,900.00","9,310.00",(410.00)
S-4,Litware plc,"5,000.00","4,420.00",580.00
"""
# A budget report whose variances run both ways.
BUDGET_VARIANCE = """Cost centre,Budget,Actual,Variance,Approved by
Rent,"24,000.00","24,000.00",0.00,K. Byrne
Travel,"6,000.00","9,450.00","-3,450.00",K. Byrne
Training,"4,500.00","2,100.00","2,400.00",M. Doyle
IT,"12,000.00","12,800.00",-800.00,M. Doyle
"""
# A Swedish company's currency account: each line's own currency and amount, its kronor and the fee.
VALUTAKONTO = """Booking date,Counterparty,Currency,Amount,FX rate,Amount SEK,Fee SEK
2026-04-02,Nordic Steel AB,SEK,-12000.00,1.0000,-12000.00,0.00
2026-04-05,Hamburg Logistik GmbH,EUR,-2400.00,11.4200,-27408.00,35.00
2026-04-09,Baltic Timber OU,EUR,5100.00,11.3800,58038.00,0.00
2026-04-15,Acme Inc,USD,-900.00,10.5100,-9459.00,42.50
"""
# Each case: files, prompt, and what the answer must hold.
#   verified: the answer's is_verified
#   has / lacks: texts the answer body must / must not contain
#   calc: (label part, calculated, stated, verified) of one calculation
#   rows: (document, source row) pairs that must be cited
# An AR aging grouped by region (row 2 North, 3-4 its invoices, 5 Total
# North, 6 Shipping, 7 its invoice, 8 Total Shipping, 9 Total).
AR_REGIONS = """Region,Customer,Invoice,Current,Over 30,Total
North,,,,,
,Fjord AS,N-11,"1,200.00",,"1,200.00"
,Lakeside Ltd,N-12,,450.00,450.00
Total North,,,"1,200.00",450.00,"1,650.00"
Shipping,,,,,
,Harbour Co,S-21,300.00,"2,000.00","2,300.00"
Total Shipping,,,300.00,"2,000.00","2,300.00"
Total,,,"1,500.00","2,450.00","3,950.00"
"""
# A Swiss invoice in Swiss German (apostrophes group thousands).
RECHNUNG_CH = """Artikel;Betrag CHF
Beratung;1'250.00
Spesen;87.35
Zwischentotal;1'337.35
MWST 8.1%;108.33
Rundungsdifferenz;0.02
Total CHF;1'445.70
"""

# A card statement: original amounts beside the account's own.
CARD_STATEMENT = """Visa Business statement
Date,Description,Original Amount,Original Currency,Amount (USD)
,Previous balance,,,"2,410.00"
01/05/2026,PAYMENT THANK YOU,,,"2,410.00 CR"
01/07/2026,LUFTHANSA FRANKFURT,880.00,EUR,956.30
01/09/2026,HOTEL ADLON BERLIN,412.50,EUR,448.25
01/12/2026,DELTA AIR LINES,,,312.40
01/15/2026,HOTEL ADLON REFUND,50.00,EUR,54.34 CR
,New balance,,,"1,662.61"
"""
# An Italian VAT sales book, its header on two rows; rows 3-5 invoices,
# row 6 "Totali".
REGISTRO_IVA = """;;;Imponibile;;IVA;;
Data;Numero;Cliente;22%;10%;22%;10%;Totale
12/01/2026;1/2026;Trattoria Da Gino;1.000,00;500,00;220,00;50,00;1.770,00
20/01/2026;2/2026;Hotel Lido;2.000,00;0,00;440,00;0,00;2.440,00
03/02/2026;3/2026;Bar Centrale;0,00;800,00;0,00;88,00;888,00
Totali;;;3.000,00;1.300,00;660,00;138,00;5.098,00
"""

# A German aging whose buckets are named by figures alone (rows 2-5, Summe row 6).
OFFENE_POSTEN = """Kunde;Rechnung;0-30;31-60;61-90;Summe (EUR)
Alpen GmbH;R-11;1.200,00;;;1.200,00
Berg AG;R-12;;800,00;;800,00
Tal KG;R-13;;;450,00;450,00
Berg AG;R-14;;300,00;;300,00
Summe;;1.200,00;1.100,00;450,00;2.750,00
"""

REGISTRO_IVA_TOTAL_WRONG = REGISTRO_IVA.replace("0,00;88,00;888,00", "0,00;80,00;880,00").replace(
    "660,00;138,00", "660,00;130,00")

# A Swedish voucher list: moms at 25% without the rate written anywhere,
# the rent exempt (rows 2-5).
VERIFIKATIONER = """Ver.nr;Datum;Leverantör;Belopp exkl. moms;Moms;Belopp inkl. moms
V-501;2026-02-03;Dustin AB;4 000,00;1 000,00;5 000,00
V-502;2026-02-05;Vasakronan;18 000,00;0,00;18 000,00
V-503;2026-02-11;Telia Sverige;2 480,00;602,00;3 082,00
V-504;2026-02-19;Staples Sverige;1 250,00;312,50;1 562,50
"""

# Swedish voucher list: "Moms" beside "Belopp exkl. moms" and "Belopp inkl.
# moms"; vouchers numbered by "Verifikation". 5003's moms is 250,00.
VOUCHERS_SE = ("Verifikation;Datum;Leverantör;Belopp exkl. moms;Moms;Belopp inkl. moms\n"
                  "5001;03-02-2026;Telia;800,00;200,00;1 000,00\n"
                  "5002;10-02-2026;Clas Ohlson;400,00;100,00;500,00\n"
                  "5003;17-02-2026;Vasakronan;1 000,00;250,00;1 250,00\n"
                  "Summa;;;2 200,00;550,00;2 750,00\n")
# A Swedish invoice with a discount and a VAT rate on each line, taxed at two
# rates. Line 1004 is wrong: 5 × 20,00 = 100,00, not 120,00; line 1003 is
# 400,00 less 10 % = 360,00. Right: lines 1 060,00; moms 12 % of 500,00 =
# 60,00; moms 25 % of 100,00 + 360,00 + 100,00 = 140,00; total 1 260,00.
FAKTURA_SE = ("Faktura 88121;;;;;;\n"
              ";;;;;;\n"
              "Art.nr;Benämning;Antal;À-pris;Rabatt %;Belopp;Moms %\n"
              "1001;Kaffe mellanrost;10;50,00;0;500,00;12\n"
              "1002;Muggar;4;25,00;0;100,00;25\n"
              "1003;Service kaffemaskin;1;400,00;10;360,00;25\n"
              "1004;Filter;5;20,00;0;120,00;25\n"
              ";;;;;;\n"
              "Summa exkl. moms;;;;;1 080,00;\n"
              "Moms 12 %;;;;;60,00;\n"
              "Moms 25 %;;;;;145,00;\n"
              "Totalt;;;;;1 285,00;\n")
# A research claim whose indirect costs are charged on top of its lines:
# 1 000.00 + 2 000.00 = 3 000.00; + 450.00 = 3 450.00.
CLAIM_INDIRECT = ("Item,Category,Amount\nConference travel,Travel,1000.00\nSequencing kits,Consumables,2000.00\n"
         "Subtotal direct costs,,3000.00\nIndirect costs at 15%% of direct costs (excluding equipment),,450.00\n"
         "Total claimed,,%s\n")
# Sales tax by province: "sales tax" is the tax, not one of the sales.
PROVINCES = ("Province,Gross sales,Taxable sales,Tax collected\n"
             "Ontario,50000.00,48000.00,6240.00\nQuebec,30000.00,30000.00,4486.50\n"
             "Total,80000.00,78000.00,10726.50\n")
# A card statement abroad: the FX rate is never added up; its fees are 2.10 + 0.95.
CARD_FX = ("Date,Merchant,Currency,Amount,FX rate,Amount GBP,Fee GBP\n"
           "2026-04-02,Hotel Adlon,EUR,-420.00,0.8571,-360.00,2.10\n"
           "2026-04-05,Migros,CHF,-95.00,0.8842,-84.00,0.95\n"
           "2026-04-09,Refund Adlon,EUR,50.00,0.8571,42.86,0.00\n")
# German invoices with a yes/no "Bezahlt": unpaid are 400,00 + 150,00.
RECHNUNGEN_JA_NEIN = ("Rechnung;Datum;Kunde;Betrag;Bezahlt\nR-101;05.03.2026;Huber GmbH;1.200,00;Ja\n"
                      "R-102;09.03.2026;Maier KG;400,00;Nein\nR-103;12.03.2026;Huber GmbH;150,00;Nein\n")
PAID_YES_NO = "Invoice,Date,Customer,Amount,Paid\nA1,2026-01-02,X Ltd,100.00,Yes\nA2,2026-01-03,Y Ltd,250.00,No\n" \
    "A3,2026-01-04,Z Ltd,40.00,No\n"
# Events with a signed result: deficits are (300.00) and (1,250.00).
EVENTS = ('Event,Income,Costs,Surplus/(Deficit)\nSpring gala,"12,000.00","9,500.00","2,500.00"\n'
          'Charity run,"4,000.00","4,300.00",(300.00)\nBook fair,"2,750.00","4,000.00","(1,250.00)"\n'
          'Quiz night,900.00,400.00,500.00\n')
# Budget against actual: the biggest difference is Marketing's −4,000.00.
BUDGET_DIFF = ("Account,Budget,Actual,Difference\nRent,12000.00,12000.00,0.00\nMarketing,10000.00,6000.00,-4000.00\n"
               "Travel,3000.00,4500.00,1500.00\n")
# Deferred income released by month, beside an invoice date: February is
# the column (300.00 + 1,000.00), not the one invoice dated in February.
DEFERRED = ("Contract,Invoice date,Amount,Monthly release,Deferred Jan,Deferred Feb,Deferred Mar\n"
            "Support A,2026-01-05,3600.00,300.00,300.00,300.00,300.00\n"
            "Licence B,2025-12-20,12000.00,1000.00,1000.00,1000.00,1000.00\n"
            "Training C,2026-02-11,2500.00,2500.00,0.00,0.00,0.00\n")
# A Canadian cheque register: cheques 501 and 502 and a pre-authorised debit.
CHEQUES_CA = ('Date,Cheque No,Payee,Withdrawal,Deposit,Balance\n2026-03-01,,Opening balance,,,"5,000.00"\n'
              '2026-03-03,501,Hydro One,240.00,,"4,760.00"\n2026-03-06,DEP,Client deposit,,"1,500.00","6,260.00"\n'
              '2026-03-09,502,Landlord Inc,"1,800.00",,"4,460.00"\n2026-03-15,PAD,Payroll run,"3,100.00",,"1,360.00"\n')


CASES = [
    # $1,000 + €1,000 + £1,000 cannot be added: the $3,000 total is not verifiable.
    ("symbols in the cells", [("mixed.csv", "Ref,Amount\nA1,$1000.00\nA2,€1000.00\nA3,£1000.00\nTotal,$3000.00\n")],
     "check the total",
     {"verified": False, "has": ["cannot be verified", "€1,000.00", "£1,000.00", "Not verifiable"],
      "lacks": ["agrees with the recomputed"]}),
    # Same with a Currency column.
    ("currency column", [("ccy.csv", "Ref,Amount,Currency\nA1,1000.00,USD\nA2,1000.00,EUR\nA3,1000.00,GBP\n"
                                     "Total,3000.00,USD\n")], "check the total",
     {"verified": False, "has": ["cannot be verified", "EUR", "GBP"]}),
    # In running text too: $100.00 + €50.00 is not $150.00.
    ("symbols in text", [("inv.txt", "INVOICE\nConsulting services   $100.00\nTravel costs   €50.00\nTotal   $150.00\n")],
     "check the total", {"verified": False, "has": ["cannot be verified", "Not verifiable"]}),
    # One currency throughout: €500.00 + €250.50 = €750.50, as stated.
    ("one currency", [("eur.csv", "Ref,Amount (EUR)\nA1,500.00\nA2,250.50\nTotal,750.50\n")], "check the total",
     {"verified": True, "has": ["€750.50"], "calc": ("total", 750.50, 750.50, True)}),
    # Letters whose lower case is longer ("İ" lowers to two characters) in
    # the rows above the total must not hide the total row: 400.00 + 300.00
    # + 200.00 = 900.00, as stated on its own row, not counted as a line.
    ("lengthening letters above the total",
     [("tr.csv", "Customer,Amount (EUR)\nİZMİR İNŞAAT İTHALAT,400.00\nİSTANBUL İPEK İŞ,300.00\n"
                 "İİİİİİİİİİİİİİİİİİİİİİİİİİİİİİ,200.00\nTotal,900.00\n")], "check the total",
     {"verified": True, "has": ["€900.00"], "calc": ("total", 900.0, 900.0, True)}),
    # ';' separators, decimal commas, a negative in brackets and a trailing €:
    # 12.450,00 − 1.200,00 + 12.450,00 = 23.700,00, as stated.
    ("decimal comma ledger", [("ledger.csv", "Datum;Text;Betrag\n01.03.2025;Rechnung 1;12.450,00\n"
                                             "02.03.2025;Gutschrift;(1.200,00)\n03.03.2025;Rechnung 2;12.450,00 €\n"
                                             "Total;;23.700,00 €\n")], "check the total",
     {"verified": True, "has": ["€23,700.00"], "calc": ("total", 23700.0, 23700.0, True)}),
    # The same ledger saved as .txt is still a table.
    ("decimal comma text file", [("ledger.txt", "Datum;Text;Betrag\n01.03.2025;Rechnung 1;12.450,00\n"
                                                "02.03.2025;Rechnung 2;1.000,50\nTotal;;13.450,50\n")],
     "check the total", {"verified": True, "calc": ("total", 13450.50, 13450.50, True)}),
    # Tab separated with spaces as thousands groups: 1 234,56 + 2 000,00 = 3 234,56.
    ("tab and space groups", [("t.tsv", "Item\tAmount\nA\t1 234,56\nB\t2 000,00\nTotal\t3 234,56\n")],
     "check the total", {"verified": True, "calc": ("total", 3234.56, 3234.56, True)}),
    # Pipes and apostrophe groups: 1'250.00 + 750.00 = 2'000.00.
    ("pipes and apostrophes", [("p.csv", "Item|Amount\nA|1'250.00\nB|750.00\nTotal|2'000.00\n")],
     "check the total", {"verified": True, "calc": ("total", 2000.0, 2000.0, True)}),
    # "1,234" alone could be 1234 or 1.234: reported, not guessed.
    ("ambiguous column", [("amb.csv", "Item,Amount\nA,\"1,234\"\nB,\"2,500\"\nTotal,\"3,734\"\n")],
     "check the total", {"verified": False, "has": ["ambiguous", "1,234"], "lacks": ["agrees"]}),
    # A column written in two conventions (1,234.50 and 1.234,50) is never
    # used to verify: its "2,335" would have to be guessed.
    ("mixed conventions", [("m.csv", 'Item,Amount\nA,"1,234.50"\nB,"1.234,50"\nC,"2,335"\nTotal,"4,804.00"\n')],
     "check the total", {"verified": False, "has": ["two conventions"], "lacks": ["agrees", "4,804.00"]}),
    # Lines "1,234" alone would be ambiguous; the stated total's decimals settle the column:
    # 1,234 + 2,500 = 3,734.00.
    ("settled by the total", [("settled.csv", "Item,Amount\nA,\"1,234\"\nB,\"2,500\"\nTotal,\"3,734.00\"\n")],
     "check the total", {"verified": True, "calc": ("total", 3734.0, 3734.0, True)}),
    # The same in running text: nothing says whether "1,234" is 1234 or 1.234.
    ("ambiguous text", [("amb.txt", "INVOICE\nConsulting services   1,234\nTravel costs   2,500\nTotal   3,734\n")],
     "check the total", {"verified": False, "has": ["“1,234”", "not used"], "lacks": ["agrees"]}),
    # Signs written every way: 100.00 − 20.00 (20.00-) − 30.00 (30.00 CR) − 5.00 (-5.00) = 45.00.
    ("negative forms", [("neg.csv", "Item,Amount\nA,100.00\nB,20.00-\nC,30.00 CR\nD,-5.00\nTotal,45.00\n")],
     "check the total", {"verified": True, "calc": ("total", 45.0, 45.0, True)}),
    # Statement: 7,215.40 + 6,980.10 − payment 7,215.40 = 6,980.10 due.
    ("statement text", [("statement.txt", "STATEMENT OF ACCOUNT\nInvoice INV-1 dated 2025-01-05   7,215.40\n"
                                          "Invoice INV-2 dated 2025-02-05   6,980.10\n"
                                          "Payment received, thank you   7,215.40\nBalance due   6,980.10\n")],
     "check the statement", {"verified": True, "has": ["6,980.10", "payments or credits"]}),
    # The same statement as a table with a running balance: correct throughout.
    ("statement table", [("st.csv", "Date,Description,Amount,Balance\n2025-01-05,Invoice INV-1,7215.40,7215.40\n"
                                    "2025-02-05,Invoice INV-2,6980.10,14195.50\n"
                                    "2025-02-20,Payment received,7215.40,6980.10\n,Balance due,6980.10,\n")],
     "check the statement", {"verified": True, "calc": ("total", 6980.10, 6980.10, True),
                             "has": ["runs correctly"]}),
    # Debit and credit columns with a balance: 500.00, then 500.00 + 200.00 = 700.00, then 700.00 − 300.00 = 400.00.
    ("statement with debit and credit", [("dc.csv", "Date,Details,Debit,Credit,Balance\n2025-01-02,Invoice 1,500.00,,500.00\n"
                                                    "2025-01-09,Invoice 2,200.00,,700.00\n"
                                                    "2025-01-20,Payment,,300.00,400.00\n")],
     "check the balance", {"has": ["runs correctly over all 3 lines"]}),
    # A running balance that departs on row 4: 14,195.50 − 7,215.40 = 6,980.10, but 7,080.10 is stated.
    ("statement departs", [("bad.csv", "Date,Description,Amount,Balance\n2025-01-05,Invoice INV-1,7215.40,7215.40\n"
                                       "2025-02-05,Invoice INV-2,6980.10,14195.50\n"
                                       "2025-02-20,Payment received,7215.40,7080.10\n"
                                       "2025-02-28,Invoice INV-3,100.00,7180.10\n")],
     "check the running balance", {"verified": False, "has": ["first departs on row 4", "6,980.10", "7,080.10"],
                                   "rows": [("bad.csv", 4)]}),
    # A statement PDF with a balance column: 1,000.00 opening + 250.00 = 1,250.00; − 400.00 = 850.00;
    # + 100.00 should give 950.00 but 980.00 is stated on page 1, line 6; from there 980.00 + 20.00 = 1,000.00.
    ("statement pdf departs", [("stmt.pdf", [["Statement of account", "Date  Description  Amount  Balance",
                                              "Opening balance  1,000.00", "03/01  Invoice 7  250.00  1,250.00",
                                              "03/09  Payment  400.00  850.00", "03/15  Invoice 8  100.00  980.00",
                                              "03/20  Invoice 9  20.00  1,000.00"]])],
     "check the statement", {"verified": False, "has": ["first departs on page 1, line 6", "980.00", "950.00"],
                             "lacks": ["further line"]}),
    # Trial balance: debits 50,000 + 30,000 = 80,000; credits 40,000 + 40,000 = 80,000;
    # the stated credit total 85,800.00 is 5,800.00 too high.
    ("trial balance", [("tb.csv", "Account,Debit,Credit\nCash,50000.00,\nReceivables,30000.00,\n"
                                  "Payables,,40000.00\nEquity,,40000.00\nTotal,80000.00,85800.00\n")],
     "check the trial balance",
     {"verified": False, "has": ["Credit total stated on row 6", "overstated by 5,800.00", "Debit total stated on row 6",
                                 "debits 80,000.00 = credits 80,000.00"],
      "lacks": ["is 0.00"], "calc": ("Credit total", 80000.0, 85800.0, False), "rows": [("tb.csv", 6)]}),
    # Bare numeric columns: b = 2 + 4 = 6.
    ("bare numbers", [("ab.csv", "a,b\n1,2\n3,4\n")], "summarise",
     {"verified": False, "has": ["2 line items", "6.00", "“a” holds 2 numbers adding up to 4.00"],
      "lacks": ["0 amounts"]}),
    # Questions over the register.
    # Unpaid and over 10,000: INV-003 15,750 (row 4) + INV-004 22,000 (row 5) + INV-003 15,750 (row 7) = 53,500.
    ("filter and total", [("register.csv", REGISTER)], "What is the total of unpaid invoices over 10,000?",
     {"has": ["53,500.00", "Status is Unpaid"], "lacks": ["Stated totals", "stated on row"],
      "rows": [("register.csv", 4), ("register.csv", 5), ("register.csv", 7)], "question": (53500.0, 3)}),
    # Unpaid: 8,200 + 15,750 + 22,000 + 15,750 = 61,700 over rows 3, 4, 5, 7.
    ("filter and list", [("register.csv", REGISTER)], "Which invoices are unpaid?",
     {"has": ["4 rows", "61,700.00"], "rows": [("register.csv", 3), ("register.csv", 7)], "question": (None, 4)}),
    # Largest: INV-004 22,000.00 on row 5.
    ("largest", [("register.csv", REGISTER)], "What is the largest invoice?",
     {"has": ["22,000.00", "INV-004", "row 5"], "lacks": ["could not find"], "rows": [("register.csv", 5)]}),
    # Smallest under 10,000: 8,200.00 on row 3.
    ("smallest with filter", [("register.csv", REGISTER)], "smallest amount under 10,000",
     {"has": ["8,200.00", "row 3"]}),
    # INV-003 on rows 4 and 7: both cited.
    ("duplicates", [("register.csv", REGISTER)], "Are there any duplicate invoices?",
     {"has": ["INV-003", "row 4", "row 7"], "rows": [("register.csv", 4), ("register.csv", 7)]}),
    # Per vendor: Acme 12,500 + 15,750 + 15,750 = 44,000; Birch 8,200 + 9,999.99 = 18,199.99; Cedar 22,000.
    ("group by column", [("register.csv", REGISTER)], "total per vendor",
     {"has": ["Acme Ltd: 44,000.00", "Birch Co: 18,199.99", "Cedar plc: 22,000.00"]}),
    # February 2025: rows 3, 4, 7.
    ("count in a month", [("register.csv", REGISTER)], "how many invoices in February 2025?",
     {"has": ["3 rows"], "question": (None, 3)}),
    # Q1: rows 2-5 and 7: 12,500 + 8,200 + 15,750 + 22,000 + 15,750 = 74,200.
    ("quarter", [("register.csv", REGISTER)], "total amount in Q1 2025",
     {"has": ["74,200.00"], "question": (74200.0, 5)}),
    # "Owe" means not yet paid: Acme's unpaid rows 4 and 7, 15,750 + 15,750 = 31,500.
    ("owed to a party", [("register.csv", REGISTER)], "How much do we owe Acme?",
     {"has": ["31,500.00", "Vendor is Acme Ltd", "Status is Unpaid"], "question": (31500.0, 2)}),
    # Top 3 by amount: 22,000 (row 5), 15,750 (rows 4 and 7).
    ("top n", [("register.csv", REGISTER)], "top 3 invoices", {"has": ["22,000.00"], "rows": [("register.csv", 5)]}),
    # Nothing to compute: said so, no figure.
    ("no figure asked", [("register.csv", REGISTER)], "What is the status?",
     {"has": ["could not tell which figure"], "lacks": ["22,000.00", "Stated totals"]}),
    # A party whose name starts with a question word is not a filter: Total Energies 5.00 + Acme 7.00 = 12.00.
    ("value named like a question word", [("v.csv", "Vendor,Amount\nTotal Energies,5.00\nAcme Ltd,7.00\n")],
     "what is the total amount?", {"has": ["12.00"], "lacks": ["Vendor is"], "question": (12.0, 2)}),
    # One identifier asked for: INV-004 is row 5, 22,000.00 (spelled "inv 004" in the question).
    ("one identifier", [("register.csv", REGISTER)], "What is the amount of inv 004?",
     {"has": ["22,000.00", "Invoice No is INV-004"], "question": (None, 1), "rows": [("register.csv", 5)]}),
    # Loose column names: "inv #" is the Invoice No column.
    ("loose column names", [("r.csv", "inv_number,vendor_name,AMT\nA-1,Acme,10.00\nA-2,Birch,20.00\n")],
     "What is the largest invoice number by amt?", {"has": ["20.00", "A-2"]}),
    # A question the columns cannot answer: one line, the columns, never the stated-total block.
    ("cannot map, with a stated total", [("reg.csv", REGISTER + b"Total,,,,\"84,199.99\"\n")], "What was EBITDA?",
     {"verified": False, "has": ["could not find “EBITDA”"], "lacks": ["Stated totals", "84,199.99"]}),
    ("cannot map", [("register.csv", REGISTER)], "What was EBITDA in Q3?",
     {"has": ["could not find “EBITDA”", "“Invoice No”", "“Status”", "Questions I can answer"],
      "lacks": ["Stated totals", "53,500"]}),

    # -- questions over everyday shapes -----------------------------------------------------
    # "Total" is an operator, never the Total row's label as a value; "owed" is every
    # not-paid status: Northwind's only unsettled line is S-102 Overdue 6,100.00 (row 3).
    ("owed by a party, total row below", [("aging.csv", AGING)], "What's the total owed by Northwind?",
     {"verified": False, "has": ["£6,100.00", "Customer is Northwind", "Overdue or Partially paid or Open or Unpaid"],
      "lacks": ["is Total", "Paid or"], "question": (6100.0, 1), "rows": [("aging.csv", 3)]}),
    # Outstanding: 6,100.00 + 10,000.00 + 12,500.00 + 3,400.00 + 10,000.01 = 42,000.01 (rows 3-7).
    ("outstanding is every unsettled status", [("aging.csv", AGING)], "total outstanding",
     {"has": ["£42,000.01"], "question": (42000.01, 5)}),
    # German statuses: owed = offen, überfällig; Müller GmbH named as "Müller" and excluded:
    # Schmidt 3.400,50 (row 3) + Weber 12.000,00 (row 5) = 15,400.50.
    ("owed excluding a party, German register", [("de.csv", GERMAN)], "total owed excluding Müller",
     {"has": ["15,400.50", "Kunde is not Müller GmbH", "offen or überfällig"], "lacks": ["bezahlt"],
      "question": (15400.5, 2), "rows": [("de.csv", 3), ("de.csv", 5)]}),
    # Excluding Acme: 48,200.01 − (10,000.01 + 2,000.00) = 36,200.00 over rows 2-6, not Acme's 12,000.01.
    ("excluding a party", [("aging.csv", AGING)], "total of invoices excluding Acme",
     {"has": ["£36,200.00", "Customer is not Acme"], "lacks": ["12,000.01"], "question": (36200.0, 5)}),
    ("other than a party", [("aging.csv", AGING)], "What is the total for customers other than Contoso?",
     # 48,200.01 − (10,000.00 + 3,400.00) = 34,800.01
     {"has": ["£34,800.01", "Customer is not Contoso"], "question": (34800.01, 5)}),
    # "over" is exclusive: S-103's 10,000.00 is not over 10,000; 12,500.00 + 10,000.01 = 22,500.01.
    ("over excludes the figure itself", [("aging.csv", AGING)], "invoices over 10,000",
     {"has": ["£22,500.01", "Amount (GBP) > 10,000.00"], "question": (None, 2),
      "rows": [("aging.csv", 5), ("aging.csv", 7)]}),
    # "at least" includes it: 10,000.00 + 12,500.00 + 10,000.01 = 32,500.01.
    ("at least includes the figure", [("aging.csv", AGING)], "total of invoices of at least £10k",
     {"has": ["£32,500.01", "≥ 10,000.00"], "question": (32500.01, 3)}),
    # Decimal-comma figures, a dotted month: February's rows are 10.000,00 (not over) and 12.000,00.
    ("over in a month, German register", [("de.csv", GERMAN)], "total over 10,000 in February",
     {"has": ["12,000.00", "Datum in February"], "question": (12000.0, 1), "rows": [("de.csv", 5)]}),
    # Per month keyed by month (not day): Jan 4,200 + 6,100 + 10,000 = 20,300; Feb 12,500 + 3,400 =
    # 15,900; Mar 10,000.01 + 2,000 = 12,000.01.
    ("per month, day-first dates", [("aging.csv", AGING)], "total per month",
     {"has": ["2026-01: £20,300.00 in 3 rows", "2026-02: £15,900.00 in 2 rows", "2026-03: £12,000.01 in 2 rows"],
      "lacks": ["2026-13", "2026-20", "2026-28"]}),
    # German: Jan 1.250,00 + 3.400,50 = 4,650.50; Feb 10.000 + 12.000 = 22,000.00; Mar 980,00.
    ("per month, dotted dates", [("de.csv", GERMAN)], "how much was invoiced each month?",
     {"has": ["2026-01: 4,650.50", "2026-02: 22,000.00", "2026-03: 980.00"]}),
    # Groups ranked by their totals: Contoso 13,400.00, Fabrikam 12,500.00, Acme 12,000.01, Northwind 10,300.00.
    ("top customers by total", [("aging.csv", AGING)], "top 2 customers by total",
     {"has": ["Contoso: £13,400.00", "Fabrikam: £12,500.00"], "lacks": ["Acme:", "Northwind:", "largest Amount"]}),
    # German: Weber 12.000,00, Müller 11.250,00, Schmidt 4.380,50.
    ("top customers, German headers", [("de.csv", GERMAN)], "top 2 customers by total",
     {"has": ["Weber KG: 12,000.00", "Müller GmbH: 11,250.00"], "lacks": ["Schmidt AG:"]}),
    # A threshold on groups: owed per customer is Northwind 6,100.00, Contoso 13,400.00,
    # Fabrikam 12,500.00, Acme 10,000.01; more than 10,000 in total keeps the last three.
    ("threshold on groups", [("aging.csv", AGING)], "customers owing more than £10,000 in total",
     {"has": ["Contoso: £13,400.00", "Fabrikam: £12,500.00", "Acme: £10,000.01", "whose total is > 10,000.00"],
      "lacks": ["Northwind:"]}),
    # "after" is exclusive and "since" inclusive; 1 March without a year takes the one year the
    # dates hold: S-106 is dated 01/03, S-107 02/03.
    ("after a day", [("aging.csv", AGING)], "how many invoices after 1 March",
     {"has": ["**1 row** match", "after 2026-03-01"], "question": (None, 1), "rows": [("aging.csv", 8)]}),
    ("since a day", [("aging.csv", AGING)], "how many invoices since 1 March",
     {"has": ["**2 rows** match", "from 2026-03-01"], "question": (None, 2)}),
    # "invoiced" names the Invoice Date column, "due" the Due Date one:
    # invoiced in January 4,200 + 6,100 + 10,000 = 20,300; due in March 12,500 + 3,400 + 10,000.01 = 25,900.01.
    ("invoiced picks the invoice date", [("aging.csv", AGING)], "total invoiced in January",
     {"has": ["£20,300.00", "Invoice Date in January"], "question": (20300.0, 3)}),
    ("due picks the due date", [("aging.csv", AGING)], "total due in March",
     {"has": ["£25,900.01", "Due Date in March"], "question": (25900.01, 3)}),
    # Transactions, not balance lines: three between the opening and closing balances.
    ("transactions, not balance lines", [("bank.csv", BANK)], "how many transactions in March",
     {"has": ["**3 rows** match"], "question": (None, 3), "rows": [("bank.csv", 3), ("bank.csv", 5)]}),
    # The column the question names: debits 45.20 + 1,200.00 = 1,245.20.
    ("debit column named", [("bank.csv", BANK)], "total debits",
     {"has": ["1,245.20", "total of Debit"], "question": (1245.2, 3)}),
    # Orders, not the refund line: Type is Order on rows 2, 3, 5, 6.
    ("orders, not refund lines", [("orders.csv", ORDERS)], "how many orders",
     {"has": ["**4 rows** match", "Type is Order"], "question": (None, 4)}),
    # "refunds" matches the value Refund: −80.00.
    ("refunds match refund", [("orders.csv", ORDERS)], "total refunds",
     {"has": ["-€80.00", "Type is Refund"], "question": (-80.0, 1), "rows": [("orders.csv", 4)]}),
    # "BE" as the document writes it is Belgium: 120.00 + 200.00 = 320.00 ...
    ("short value as written", [("orders.csv", ORDERS)], "total net sales in BE",
     {"has": ["€320.00", "Country is BE"], "question": (320.0, 2)}),
    # ... but "be" the verb is no country: the whole file's net sales, 120 + 80 − 80 + 200 + 50 = 370.00.
    ("short word in a sentence", [("orders.csv", ORDERS)], "what will net sales be",
     {"has": ["**€370.00**"], "lacks": ["Country is BE", "€320.00", "**€0.00**"], "question": (370.0, 5)}),
    # The pay column named: gross 3,000 + 2,500 + 4,000 = 9,500.00; net for Sales 2,400 + 2,050 = 4,450.00.
    ("gross pay named", [("pay.csv", PAYROLL)], "total gross pay",
     {"has": ["9,500.00", "total of Gross Pay"], "lacks": ["7,550.00"], "question": (9500.0, 3)}),
    ("net pay for a department", [("pay.csv", PAYROLL)], "total net pay for Sales",
     {"has": ["4,450.00", "Department is Sales"], "question": (4450.0, 2)}),
    # Budget or actual, as named: 50,000 + 80,000 + 30,000 = 160,000; 56,000 + 72,000 + 30,600 = 158,600.
    ("budget named", [("bva.csv", BUDGET)], "total budget", {"has": ["160,000.00"], "question": (160000.0, 3)}),
    ("actual named", [("bva.csv", BUDGET)], "total actual", {"has": ["158,600.00"], "question": (158600.0, 3)}),
    # The largest three in a month: February has only two invoices, 12,500.00 (row 5) then 3,400.00.
    ("largest n in a month", [("aging.csv", AGING)], "largest 3 invoices in February",
     {"has": ["Only 2 rows match", "£12,500.00", "£3,400.00"], "lacks": ["£10,000.01", "£10,000.00"],
      "rows": [("aging.csv", 5), ("aging.csv", 6)]}),
    # Over budget is actual − budget where it is positive: Marketing 56,000 − 50,000 = 6,000.00,
    # HR 30,600 − 30,000 = 600.00; IT is under.
    ("over budget per cost centre", [("bva.csv", BUDGET)], "Which cost centres are over budget?",
     {"has": ["Marketing: 6,000.00", "HR: 600.00", "Actual − Budget"], "lacks": ["IT:"]}),
    ("how far over budget", [("bva.csv", BUDGET)], "How far over budget is Marketing?",
     {"has": ["6,000.00"], "lacks": ["56,000.00**", "50,000.00**"], "question": (6000.0, 1)}),
    # Money out of one signed column: −49.99 − 1,200.00 = −1,249.99 in February; in: 2,400.00.
    ("paid out of a signed column", [("bank.csv", BANK_DE)], "total paid out in February",
     {"has": ["-€1,249.99"], "question": (-1249.99, 2), "rows": [("bank.csv", 3), ("bank.csv", 4)]}),
    ("money in of a signed column", [("bank.csv", BANK_DE)], "How much came in?",
     {"has": ["€2,400.00"], "question": (2400.0, 1)}),
    # With or without VAT names the column: Van Dijk incl. 1.210,00 + 484,00 = 1,694.00;
    # January excl. 1.000,00 + 2.500,00 = 3,500.00.
    ("including VAT", [("nl.csv", INVOICES_NL)], "How much was invoiced to Van Dijk Bouw including VAT?",
     {"has": ["1,694.00", "Bedrag incl. btw", "Klant is Van Dijk Bouw BV"], "question": (1694.0, 2)}),
    ("excluding VAT", [("nl.csv", INVOICES_NL)], "Total excluding VAT in January",
     {"has": ["3,500.00", "Bedrag excl. btw"], "question": (3500.0, 2)}),
    # Owed comes from the Outstanding column: 6,250.00 + 5,400.00 = 11,650.00, not the invoices' 14,650.00.
    ("owed from the outstanding column", [("open.csv", OPEN_ITEMS)], "How much is owed to us?",
     {"has": ["11,650.00", "total of Outstanding"], "lacks": ["14,650.00"], "question": (11650.0, 2)}),
    # Two months are either month: 20,300.00 + 15,900.00 = 36,200.00.
    ("two months", [("aging.csv", AGING)], "total for January and February",
     {"has": ["£36,200.00", "January or February"], "question": (36200.0, 5)}),
    # "between 1 and 14 February 2026": the 1 shares the month: 10.000,00 + 12.000,00 = 22,000.00.
    ("between two days of a month", [("de.csv", GERMAN)], "total between 1 and 14 February 2026",
     {"has": ["22,000.00"], "question": (22000.0, 2)}),
    # "due" names the due date: due after 30 March is 31/03 (10,000.01) and 01/04 (2,000.00).
    ("due after a day", [("aging.csv", AGING)], "total of invoices due after 30 March",
     {"has": ["£12,000.01", "Due Date after 2026-03-30"], "question": (12000.01, 2)}),
    # A numeric account is a filter, never added: debits to 6100 are 120.00 + 310.50 = 430.50.
    ("account code filter", [("gl.csv", GL)], "Total debits to account 6100",
     {"has": ["430.50", "Account is 6100"], "lacks": ["Accounts payable"], "question": (430.5, 2)}),
    # The year is the column's own: 1,000.00 + 500.00 = 1,500.00.
    ("year in the column's name", [("plan.csv", PLAN)], "What will planned sales be in 2026?",
     {"has": ["€1,500.00"], "lacks": ["could not apply"], "question": (1500.0, 2)}),
    # "after refunds" counts the refund line in with its own sign: 120 + 80 − 80 + 200 + 50 = 370.00.
    ("net sales after refunds", [("orders.csv", ORDERS)], "What were net sales after refunds?",
     {"has": ["€370.00"], "lacks": ["Type is Refund"], "question": (370.0, 5)}),
    # An account named after its code: "VAT liability" is the line "2200 VAT liability", debit − credit = −120.00,
    # which a ledger states as a credit balance of 120.00.
    ("account named without its code", [("tb.csv", "Account,Debit,Credit\n1000 Bank,500.00,\n"
                                                   "2200 VAT liability,,120.00\n3000 Capital,,380.00\n")],
     "What is the VAT liability?", {"has": ["Account is 2200 VAT liability", "120.00 credit"], "lacks": ["-120.00"],
                                    "question": (None, 1),
                                    "rows": [("tb.csv", 3)]}),
    # The same on a German list of balances: Umsatzsteuer Soll 0 − Haben 950,00 is a credit balance of 950.00.
    ("credit balance stated as a credit", [("salden.csv", SALDEN)], "What is the balance of Umsatzsteuer?",
     {"has": ["950.00 credit", "Bezeichnung is Umsatzsteuer"], "lacks": ["-950.00", "-€950.00"],
      "question": (-950.0, 1)}),
    # An account's balance is its debits less its credits; the name in the
    # title says whose account it is and filters nothing, and the "Total
    # debits"/"Total credits" rows are not lines:
    # 2,400.00 + 1,150.00 + 3,675.25 − 150.00 = 7,075.25.
    ("balance of the account in the title", [("ledger.csv", LEDGER_FENWICK)], "What is Fenwick Builders' balance?",
     {"has": ["**£7,075.25**", "Debit − Credit"], "lacks": ["£14,", "could not find"], "question": (7075.25, 4)}),
    # A supplier's account, named by its file: Soll 600,00 − Haben 1.000,00 = a credit of 400.00 (we owe Weber).
    ("balance of the account in the file name", [("kreditor_weber.csv", KREDITOR)], "What is the Weber balance?",
     {"has": ["**€400.00 credit**"], "lacks": ["could not find"], "question": (-400.0, 2)}),
    # An invoice's total is its subtotal, discounts, charges and tax, each
    # tax as rate × base: (778.00 + 182.00) = 960.00 − 48.00 + 25.00 = 937.00;
    # VAT 20% of 937.00 = 187.40, not the 197.00 stated; 937.00 + 187.40 = 1,124.40,
    # where the invoice states 1,134.00 (9.60 over).
    ("invoice total with a wrong tax", [("inv.csv", INVOICE_BAD_VAT)], "What should the total of this invoice be?",
     {"verified": False, "has": ["should be **£1,124.40**", "£187.40, not the £197.00 stated", "£9.60 over"],
      "lacks": ["**£960.00**", "**£1,134.00**"]}),
    # A Spanish invoice that is right: 950,00 + 1.200,00 = 2.150,00; IVA 21 % = 451,50; total 2.601,50, as
    # stated: the answer is the invoice's own figure, every part of it checked, so it is verified.
    ("invoice total as stated", [("factura.csv", FACTURA)], "What is the total of this invoice?",
     {"verified": True, "has": ["is **€2,601.50**, as stated on row 6"], "lacks": ["**€2,150.00**", "should be"]}),
    # Two invoices in one file, each with its own VAT: 100.00 + 20% = 120.00 (21.00 and 121.00 stated);
    # 50.00 + 20% = 60.00 (12.00 and 62.00 stated); together 180.00, not the lines' 150.00 nor 183.00.
    ("invoices in one file", [("two.csv", TWO_INVOICES)], "What is the total of these invoices?",
     {"verified": False, "has": ["come to **£180.00**", "Invoice 1: should be **£120.00**", "£1.00 over",
                                 "Invoice 2: should be **£60.00**", "£2.00 over"],
      "lacks": ["**£150.00**", "183.00"]}),
    # An invoice with no subtotal row: 100.00 + 50.00 = 150.00, VAT 20% 30.00, total 180.00 as stated;
    # one whose subtotal its lines do not confirm (160.00 for 150.00) gets no invoice total at all.
    ("invoice total without a subtotal", [("inv.csv", "Item,Amount (GBP)\nDesk,100.00\nChair,50.00\n"
                                                      "VAT 20%,30.00\nTotal due,180.00\n")],
     "What is the total of this invoice?", {"verified": True, "has": ["is **£180.00**, as stated on row 5"]}),
    ("invoice without a subtotal checked", [("inv.csv", "Item,Amount (GBP)\nDesk,100.00\nChair,50.00\n"
                                                        "VAT 20%,30.00\nTotal due,180.00\n")],
     "check the total", {"verified": True, "calc": ("total", 180.0, 180.0, True), "lacks": ["330.00"]}),
    ("invoice total over a wrong subtotal", [("inv.csv", "Item,Amount (GBP)\nDesk,100.00\nChair,50.00\n"
                                                         "Subtotal,160.00\nVAT 20%,32.00\nTotal due,192.00\n")],
     "What is the total of this invoice?", {"verified": False, "lacks": ["is **£192.00**, as stated"]}),
    # An invoice one of whose lines does not multiply out: 2 × 100.00 = 200.00, not 220.00, so the
    # subtotal is 300.00, less the 20.00 discount 280.00, VAT 20% 56.00, total 336.00 (360.00 stated).
    ("invoice total with a wrong line", [("inv.csv", INVOICE_BAD_LINE)], "What should the total of this invoice be?",
     {"verified": False, "has": ["should be **£336.00**", "2 × £100.00 = £200.00, not the £220.00 stated",
                                 "the tax at 20% on £280.00 is £56.00", "£24.00 over"], "lacks": ["**£360.00**"]}),
    # A timesheet billed with VAT, its fees in a space-grouped format: 3,0 h × 1 850,00 = 5 550,00, not
    # 5 650,00; fees 9 250,00 + 5 550,00 = 14 800,00, VAT 15% 2 220,00, total 17 020,00.
    ("timesheet total with a wrong line", [("ts.csv", TIMESHEET)], "What should the total due be?",
     {"verified": False, "has": ["should be **ZAR 17,020.00**", "15% on ZAR 14,800.00"]}),
    # A VAT return is a form: each box a figure of its own. Its labels' sums are its checks:
    # box 3 = 8,200.00 + 0.00 = 8,200.00; box 5 = 8,200.00 − 3,150.40 = 5,049.60. Boxes 6 and 7
    # say "Total" but are not sums of the boxes above (they add to 77,552.00 with the others).
    ("form's own sums checked", [("vat.csv", VAT_RETURN)], "Check the VAT return",
     {"verified": True, "has": ["Box 3 of `vat.csv`, £8,200.00, agrees: Box 1 + Box 2",
                                "Box 5 of `vat.csv`, £5,049.60, agrees: Box 3 − Box 4"],
      "lacks": ["77,552.00", "Not verified", "add up to"], "calc": ("Box 5", 5049.60, 5049.60, True)}),
    # Kz 83 should be 3.800,00 + 140,00 − 1.210,50 = 2.729,50; 2.792,50 is stated (63.00 over).
    ("form's sum wrong", [("ustva.csv", USTVA)], "Check the return",
     {"verified": False, "has": ["Kz 83 of `ustva.csv` states €2,792.50", "€2,729.50", "€63.00"],
      "calc": ("Kz 83", 2729.50, 2792.50, False)}),
    # A question names a box by its label's words: box 5 "Net VAT to pay" (the form's own figure,
    # checked as box 3 − box 4: verified), box 7 "purchases excluding VAT" (read, nothing checks it).
    ("box named by its label", [("vat.csv", VAT_RETURN)], "How much VAT do we have to pay?",
     {"verified": True, "has": ["Box 5 of `vat.csv`", "**£5,049.60**"], "lacks": ["77,552.00", "13,349.60"]}),
    ("another box named by its label", [("vat.csv", VAT_RETURN)], "What were total purchases excluding VAT?",
     {"verified": False, "has": ["Box 7 of `vat.csv`", "**£15,752.00**", "one the document states"],
      "lacks": ["77,552.00", "computed from the documents' rows"]}),
    # A box whose sum does not agree leads with what it works out to: Kz 83 is stated 2.792,50, but
    # 3.800,00 + 140,00 − 1.210,50 = 2.729,50. In the BAS, label 9 (1A less 1B, "payable" for "owe")
    # is 12.018,18 − 7.300,00 = 4,718.18, not the 4,798.18 stated.
    ("box whose sum disagrees", [("ustva.csv", USTVA)], "What is the Vorauszahlung?",
     {"verified": False, "has": ["Kz 83 of `ustva.csv`", "states €2,792.50, but Kz 81 + Kz 86 − Kz 66 gives "
                                 "**€2,729.50**: a difference of €63.00. Not verified."]}),
    ("box labelled by letters and digits", [("bas.csv", BAS)], "How much GST do we owe?",
     {"verified": False, "has": ["Label 9 of `bas.csv`", "gives **AUD 4,718.18**"], "lacks": ["**AUD 4,798.18**"]}),
    ("form keyed by letters and digits checked", [("bas.csv", BAS)], "Check the BAS",
     {"verified": False, "has": ["Label 1A − Label 1B = AUD 12,018.18 − AUD 7,300.00 = AUD 4,718.18"],
      "lacks": ["Total sales"]}),
    ("box named in German", [("ustva.csv", USTVA)], "What are the Vorsteuerbeträge?",
     {"has": ["Kz 66 of `ustva.csv`", "**€1,210.50**"]}),
    # A form without sums in its labels is still a form: its boxes are never added up
    # (4,210.00 + 120.00 + 3,880.55 + 1,250.00 = 9,460.55 is no figure of it).
    ("box of a form without sums", [("p32.csv", P32)], "How much Employment Allowance was claimed?",
     {"has": ["Box 4 of `p32.csv`", "**£1,250.00**"], "lacks": ["9,460.55"]}),
    ("form without sums is not added up", [("p32.csv", P32)], "What is the total?",
     {"has": ["could not tell which box", "Box 1 (“Total PAYE tax”)", "Box 3 (“Total NICs”)"],
      "lacks": ["9,460.55", "**£"]}),
    # A box is answered only when its label holds every word asked by: no box says "imports", so
    # "GST-free sales including imports" gets no figure; "including exports" adds the export box:
    # G3 4,300.00 + G2 12,000.00 = 16,300.00.
    ("box that says only part of the question", [("bas.csv", BAS)], "What were our GST-free sales including imports?",
     {"has": ["could not tell which box"], "lacks": ["**AUD 4,300.00**", "**AUD 12,000.00**"]}),
    ("a box including another", [("bas.csv", BAS)], "What were our GST-free sales including exports?",
     {"has": ["**AUD 16,300.00**", "Label G3 + Label G2"], "lacks": ["could not"]}),
    # A total of the boxes that each say all of it: 1,200.00 + 800.00 = 2,000.00.
    ("total of boxes named alike", [("purchases.csv", "Box,Description,Amount (GBP)\n"
                                                      "1,Purchases from UK suppliers (including VAT),1200.00\n"
                                                      "2,Purchases from EU suppliers (including VAT),800.00\n"
                                                      "3,Sales (including VAT),5000.00\n")],
     "Total purchases including VAT", {"has": ["The total of Box 1 + Box 2", "**£2,000.00**"], "lacks": ["7,000.00"]}),
    # The box that fits best but does not say all that is asked ("imports") is not answered for it.
    ("box that lacks a word asked", [("vat.csv", VAT_RETURN)], "How much VAT do we have to pay on imports?",
     {"has": ["could not find “import” in the label of the box of `vat.csv` that fits best (Box 5"],
      "lacks": ["**£5,049.60**"]}),
    # Words several boxes hold alike name none of them; boxes are never added up.
    ("box not told apart", [("vat.csv", VAT_RETURN)], "How much VAT?",
     {"has": ["could not tell which box", "Box 1 (", "Box 5 ("], "lacks": ["**£", "77,552.00"]}),
    # Keys written after the form's word ("Line 1", "Line 2") and a sum written as "the
    # difference between lines 1 and 2": line 3 should be 184,250.00 − 23,900.00 = 160,350.00,
    # 160,530.00 is stated (180.00 over); line 5 = 160,350.00 ... is not written as a sum.
    ("form keyed after its word checked", [("st.csv", SALES_TAX_RETURN)], "Check the return",
     {"verified": False, "has": ["Line 3 of `st.csv` states $160,530.00", "Line 1 − Line 2", "$160,350.00"],
      "lacks": ["add up to", "219,"], "calc": ("Line 3", 160350.0, 160530.0, False)}),
    ("box keyed after its word asked", [("st.csv", SALES_TAX_RETURN)], "What were the exempt sales?",
     {"has": ["Line 2 of `st.csv`", "**$23,900.00**"], "lacks": ["219,"]}),
    ("box keyed after its word, its sum wrong", [("st.csv", SALES_TAX_RETURN)], "What are the taxable sales?",
     {"verified": False, "has": ["Line 3 of `st.csv`", "**$160,350.00**", "Not verified"]}),
    # A cash book's receipts and payments are money in and out, not a ledger's two sides:
    # Einnahmen 450,00 and Ausgaben 12,40 + 38,90 = 51,30 agree with the Summe row, and
    # nothing says they should equal each other.
    ("cash book totals are not a trial balance", [("kasse.csv", KASSENBUCH)], "Prüfe die Summen",
     {"verified": True, "has": ["€450.00", "€51.30"], "lacks": ["do not balance", "Not verified"]}),
    # A check register's "Payments" beside its "Paid in" (a bank's word beside a cash
    # book's): both move the balance. 1,500.00 − 45.00 = 1,455.00; + 620.00 = 2,075.00;
    # − 180.00 = 1,895.00, but 1,859.00 is written and carried on; − 95.00 → 1,800.00.
    ("payments beside paid in run the balance", [("chq.csv", CHEQUE_BOOK)], "Check the running balance",
     {"verified": False, "has": ["first departs on row 5", "1,895.00", "1,859.00"], "lacks": ["row 4"]}),
    ("payments beside paid in close the balance", [("chq.csv", CHEQUE_BOOK)], "What should the closing balance be?",
     {"verified": False, "has": ["**1,800.00**"], "lacks": ["**1,764.00**"]}),
    # A schedule's balances roll forward row by row: each closing is its opening moved by the
    # row's own figures (here − Amortissement, as + Intérêts − Mensualité), and each row opens
    # where the one before closed. 31/03: 9 996,67 − 1 006,68 = 8 989,99, but 8 999,99 is
    # written (10,00 over) while 30/04 opens at 8 989,99.
    ("schedule's closing balance rolled forward", [("pret.csv", PRET)], "Vérifie le tableau",
     {"verified": False, "has": ["Row 5 of `pret.csv`", "€8,989.99", "€8,999.99", "a difference of €10.00",
                                 "Row 6 of `pret.csv` opens at €8,989.99"],
      "lacks": ["Row 3 of", "Row 4 of", "Row 6 of `pret.csv`: "], "calc": ("Capital fin (row 5)", 8989.99, 8999.99,
                                                                          False)}),
    # A bank reconciliation: the statement's balance, sections headed "Add:" and "Less:" with
    # no figure, each closed by a "Total …" row that its lines confirm (1,150.00 + 980.00 =
    # 2,130.00; −640.00 − 1,210.00 = −1,850.00), and the cash book's balance it comes to:
    # 8,420.00 + 2,130.00 − 1,850.00 = 8,700.00. Neither total is added in as a cheque.
    ("bank reconciliation by its sections", [("bankrec.csv", BANK_REC)], "Does the bank reconciliation agree?",
     {"verified": True, "has": ["£2,130.00, agrees", "-£1,850.00, agrees", "£8,700.00, agrees"],
      "lacks": ["Not verified", "6,850.00"]}),
    # Periods as columns: a question names a line and which periods. The cash budget closes
    # at 9,450.00, 14,100.00 and 11,850.00 (12,000.00 + 18,500.00 − 15,200.00 − 5,850.00 =
    # 9,450.00, …): highest in August; at the end of the quarter 11,850.00, never the
    # 35,400.00 its months add to.
    ("month columns, highest balance", [("budget.csv", CASH_BUDGET)], "Which month has the highest closing balance?",
     {"verified": False, "has": ["in Aug", "**€14,100.00**"], "lacks": ["35,400.00", "11,850.00**"]}),
    ("month columns, one month", [("budget.csv", CASH_BUDGET)], "What were sales receipts in August?",
     {"has": ["**€21,300.00**"], "lacks": ["59,700.00**", "18,500.00**"]}),
    ("month columns, balance at the end", [("budget.csv", CASH_BUDGET)],
     "What is the closing balance at the end of the quarter?",
     {"has": ["**€11,850.00**", "in Sep"], "lacks": ["35,400.00", "47,250.00"]}),
    # Weeks numbered as columns: debtor receipts in week 3 are 6,000.00; the lowest cash at
    # the end of a week is 4,950.00 in week 2 (14/08/2026); creditor payments over the four
    # weeks are 2,900.00 + 4,500.00 + 3,550.00 + 4,100.00 = 15,050.00, not the 15,150.00 stated.
    ("week columns, one week", [("weekly.csv", WEEKLY_FORECAST)], "What are debtor receipts in week 3?",
     {"has": ["Week 3 (21/08/2026)", "**AUD 6,000.00**"], "lacks": ["16,250.00**"]}),
    ("week columns, lowest", [("weekly.csv", WEEKLY_FORECAST)], "Which week has the lowest cash at end?",
     {"has": ["Week 2 (14/08/2026)", "**AUD 4,950.00**"], "lacks": ["6,200.00**"]}),
    ("week columns, added up", [("weekly.csv", WEEKLY_FORECAST)],
     "What are the creditor payments over the four weeks?",
     {"verified": False, "has": ["**AUD 15,050.00**", "Its Total column states AUD 15,150.00"],
      "lacks": ["30,200.00"]}),
    ("week columns, a week it does not have", [("weekly.csv", WEEKLY_FORECAST)], "What are debtor receipts in week 7?",
     {"has": ["could not find “week 7”"], "lacks": ["**AUD"]}),
    ("week columns, a line it does not have", [("weekly.csv", WEEKLY_FORECAST)], "What is the rent in week 2?",
     {"has": ["could not tell which line"], "lacks": ["**AUD"]}),
    ("week columns checked across", [("weekly.csv", WEEKLY_FORECAST)], "Check the forecast",
     {"verified": False, "has": ["add up to AUD 15,050.00, but its Total states AUD 15,150.00"],
      "lacks": ["closing balance stated"]}),
    # "Check" the noun is no request to check: the largest cheque written is 3103's 1,020.00, not
    # the 1,180.00 pre-authorised debit; after 10 July, cheques 3102 (615.40) and 3103 (1,020.00)
    # total 1,635.40. "Check the running balance" still checks it: every balance follows.
    ("a cheque asked about is no check", [("chq_ca.csv", CHEQUE_REGISTER_CA)], "What was the largest cheque we wrote?",
     {"verified": False, "has": ["**1,020.00**", "Chq \\# is a cheque number"], "lacks": ["1,180.00**"]}),
    ("cheques written after a date", [("chq_ca.csv", CHEQUE_REGISTER_CA)], "Which checks did we write after 2026-07-10?",
     {"verified": False, "has": ["totalling 1,635.40", "Chq \\# is a cheque number", "- **615.40**, Northern Office Supply",
                                 "- **1,020.00**, City of Ottawa"], "question": (None, 2)}),
    ("check as a verb still checks", [("chq_ca.csv", CHEQUE_REGISTER_CA)], "Check the running balance",
     {"verified": True, "has": ["runs correctly"]}),
    # A schedule's own words for what is asked in English: Rente is the interest, 1.200,00 +
    # 928,00 + 645,12 + 350,92 = 3.124,04 over the lease term (the whole schedule, no filter);
    # the liability at the end of 2027 is that year's closing 16.128,00, not its opening 23.200,00.
    ("interest over a schedule's term", [("lease_nl.csv", LEASESCHEMA)], "What is the total interest over the lease term?",
     {"verified": False, "has": ["total of Rente", "**€3,124.04**"], "lacks": ["could not find"]}),
    ("interest over this schedule", [("loan.csv", LOAN)], "How much interest is paid over this schedule?",
     {"verified": False, "has": ["total of Interest", "**206.03**"], "lacks": ["could not find"]}),
    ("liability at the end of a year", [("lease_nl.csv", LEASESCHEMA)], "What is the lease liability at the end of 2027?",
     {"verified": False, "has": ["total of Verplichting eind where", "**€16,128.00**"], "lacks": ["**€23,200.00**"]}),
    # A question naming a summary row by its label's words gets that row's figure beside what
    # its lines add up to: lodgements 1,150.00 + 980.00 = 2,130.00, as stated; the domestic
    # subtotal states 2,100.00 where 1,200.00 + 800.00 = 2,000.00.
    ("a stated total named by its label", [("bankrec.csv", BANK_REC)],
     "What is the total of the lodgements not yet credited?",
     {"verified": True, "has": ["**£2,130.00**", "add up to the same"], "lacks": ["Not verified"]}),
    # Its label in the second column, the first blank: 620.50 + 835.00 = 1,455.50, and
    # 5,210.00 + 1,455.50 = 6,665.50.
    ("a stated total named by its label, first column blank", [("bankrec.csv", BANK_REC_DATED)],
     "What is the total of the outstanding lodgements?",
     {"verified": True, "has": ["**£1,455.50**", "add up to the same"], "lacks": ["Not verified"]}),
    # GST among the payments is paid like them: 12,000.00 + 18,400.00 − 7,200.00 − 2,150.00 −
    # 3,000.00 = 18,050.00, the closing cash stated.
    ("a tax paid among a forecast's payments", [("cash.csv", CASH_MONTH)], "Check the forecast",
     {"verified": True, "has": ["NZD 18,050.00, agrees", "moved by 4 lines"], "lacks": ["Not verified"]}),
    # A count asked in a summary row's words is still a count, not that row's figure.
    ("a count is not a stated total", [("bankrec.csv", BANK_REC)], "How many lodgements not yet credited were there?",
     {"lacks": ["**£2,130.00**", "add up to the same"]}),
    ("a stated subtotal named, its lines disagree", [("regions.csv", "Region,Sales (EUR)\nNorth,1200.00\n"
                                                                     "South,800.00\nSubtotal domestic,2100.00\n"
                                                                     "Export,500.00\nGrand total,2600.00\n")],
     "What is the domestic subtotal?",
     {"verified": False, "has": ["states €2,100.00", "**€2,000.00**", "Not verified"], "lacks": ["**€2,100.00**"]}),
    # "Interest plus principal": both columns, row by row: March 48.69 + 951.31 = 1,000.00.
    ("two columns added with plus", [("loan.csv", LOAN)], "What is the interest plus principal in March?",
     {"verified": False, "has": ["total of Interest + Principal where", "**1,000.00**"], "lacks": ["could not find"]}),
    # A bank export whose amounts are unsigned, an S/H column saying which way each went, and
    # dates written 20260402: out in April is 184,00 + 1.200,00 = 1.384,00 (every April line
    # unsigned would be 3.734,00); paid in is 2.350,00 + 980,00 = 3.330,00.
    ("direction column signs the amounts", [("umsatz.csv", UMSATZ_SH)], "How much went out in April?",
     {"verified": False, "has": ["1,384.00**", "in April"], "lacks": ["3,734.00", "could not apply"],
      "question": (-1384.0, 2)}),
    ("direction column, money in", [("umsatz.csv", UMSATZ_SH)], "How much was paid in?",
     {"verified": False, "has": ["**3,330.00**"], "lacks": ["4,763.95", "1,433.95"], "question": (3330.0, 2)}),
    # A row of a schedule closes after its payment and opens before it: after the payment of
    # 28/02/2026 the loan stands at 9 996,67 (11 000,00 − 1 003,33); before it, at 11 000,00.
    ("balance after a payment", [("pret.csv", PRET)], "What is the balance after the payment on 28/02/2026?",
     {"verified": False, "has": ["total of Capital fin where", "**€9,996.67**"], "lacks": ["**€11,000.00**"],
      "rows": [("pret.csv", 4)]}),
    ("balance before a repayment", [("pret.csv", PRET)], "What was the balance before the repayment on 28/02/2026?",
     {"verified": False, "has": ["total of Capital début where", "**€11,000.00**"], "lacks": ["**€9,996.67**"]}),
    # "Total" before a supplier's name is a line unless its figure is what the lines above it
    # add up to: Total Gas & Power's 310.00 is not 120.00 + 45.50, so it is the third line,
    # and the Total row's 475.50 = 120.00 + 45.50 + 310.00.
    ("a party named Total is a line", [("suppliers.csv", "Supplier,Amount (GBP)\nHarbour Stationers,120.00\n"
                                                         "Pine Street Bakery,45.50\nTotal Gas & Power,310.00\n"
                                                         "Total,475.50\n")], "Check the total",
     {"verified": True, "has": ["£475.50, agrees with the recomputed sum of 3 line items"], "lacks": ["Not verified"]}),
    ("month columns, balance at the start", [("budget.csv", CASH_BUDGET)],
     "What was the opening balance at the start of the quarter?",
     {"has": ["**€12,000.00**", "in Jul"], "lacks": ["35,550.00", "**€14,100.00**"]}),
    # Every row of the monthly loan rolls forward: 10,000.00 − 940.00 = 9,060.00, and so on.
    ("schedule that rolls forward", [("loan.csv", LOAN)], "Check the loan schedule",
     {"verified": True, "has": ["rolls forward", "Closing balance = Opening balance − Principal on all 4 rows"],
      "lacks": ["Not verified"]}),
    # Countries by name or by code, both ways: "Belgium" is the code BE (1,000.00); "BE" and
    # "Belgium" are the German "Belgien" (100,00 + 20,00 = 120.00); "be" the verb is still no country.
    ("country named for its code", [("plan.csv", PLAN)], "Planned sales for Belgium",
     {"has": ["€1,000.00", "Country is BE"], "lacks": ["could not find"], "question": (1000.0, 1)}),
    ("country coded for its name", [("laender.csv", LAENDER)], "Total Umsatz in BE",
     {"has": ["€120.00", "Land is Belgien"], "question": (120.0, 2)}),
    ("country named in another language", [("laender.csv", LAENDER)], "Total Umsatz for Belgium",
     {"has": ["€120.00", "Land is Belgien"], "question": (120.0, 2)}),
    ("country code not a verb", [("laender.csv", LAENDER)], "what will the total Umsatz be",
     {"has": ["€175.00"], "lacks": ["Belgien"], "question": (175.0, 4)}),
    # A card statement: charges above zero, a refund and the payment that settles the card below.
    # Paid off: the payment alone, −1,800.00. Spent in May, net of refunds: 45.90 + 310.00 − 45.90
    # + 92.15 = 402.15 (the payment is no refund; 02/06 is June).
    ("card paid off", [("card_statement.csv", CARD_US)], "How much did we pay off the card?",
     {"has": ["$1,800.00", "Description is PAYMENT RECEIVED - THANK YOU"], "lacks": ["could not"],
      "question": (-1800.0, 1)}),
    ("card spending net of refunds", [("card_statement.csv", CARD_US)],
     "How much did we spend in May, net of refunds?",
     {"has": ["**$402.15**", "Description is not PAYMENT RECEIVED - THANK YOU"], "lacks": ["1,397.85"],
      "question": (402.15, 4)}),
    # The same on a German card statement named by its title: 120,00 + 64,50 = 184.50 spent; paid off −500,00.
    ("card spending in German", [("abrechnung.csv", KARTE_DE)], "How much was spent?",
     {"has": ["**€184.50**", "Buchungstext is not ZAHLUNG - DANKE"], "question": (184.5, 2)}),
    ("card paid off in German", [("abrechnung.csv", KARTE_DE)], "How much did we pay off?",
     {"has": ["-€500.00"], "question": (-500.0, 1)}),
    # A bank account is no card: "pay off" cannot be applied, and money out there is spending.
    ("no card to pay off", [("bank.csv", BANK_DE)], "How much did we pay off?",
     {"has": ["could not apply “pay off”"], "lacks": ["**€"]}),
    # Totals in Polish and Swedish are totals, in every amount column: Razem 3 500,00 / 730,00 / 4 230,00
    # agree; Summa's Moms 805,00 does not (250,00 + 500,00 + 100,00 = 850,00, 45,00 short).
    ("Polish total row", [("faktury.csv", FAKTURY)], "Check the Razem row",
     {"verified": True, "has": ["PLN 4,230.00", "total of VAT (PLN)"], "calc": ("total", 4230.0, 4230.0, True)}),
    ("Swedish total row", [("kund.csv", KUNDFAKTUROR)], "Check the Summa row",
     {"verified": False, "has": ["total of Moms 25%", "SEK 805.00", "SEK 850.00"]}),
    # Statuses in Polish and Swedish: niezapłacona 2 460,00 is owed (zapłacona is paid); Obetald 2 500,00 + 500,00.
    ("Polish unpaid status", [("faktury.csv", FAKTURY)], "What is the gross value of unpaid invoices?",
     {"has": ["**PLN 2,460.00**", "Status is niezapłacona"], "lacks": ["**PLN 4,230.00**"],
      "question": (2460.0, 1)}),
    ("Swedish unpaid status", [("kund.csv", KUNDFAKTUROR)], "What is still owed?",
     {"has": ["SEK 3,000.00", "Status is Obetald"], "question": (3000.0, 2)}),
    # "Due" names the due-date column in Polish and Swedish: due in April 2 460,00 + 540,00 = 3 000,00
    # (every invoice is dated March); due after 10 May: 102 and 103.
    ("Polish due date", [("faktury.csv", FAKTURY)], "Total gross of invoices due in April",
     {"has": ["PLN 3,000.00", "Termin płatności in April"], "question": (3000.0, 2)}),
    ("Swedish due date", [("kund.csv", KUNDFAKTUROR)], "How many invoices fall due after 10 May 2026?",
     {"has": ["**2 rows**", "Förfallodatum after 2026-05-10"]}),
    # "exkl." is without tax: Norrlands 1 000,00 + 400,00 = 1 400,00.
    ("Swedish amount without tax", [("kund.csv", KUNDFAKTUROR)],
     "How much have we invoiced Norrlands Trä AB excluding VAT?",
     {"has": ["SEK 1,400.00", "Belopp exkl. moms"], "question": (1400.0, 2)}),
    # A footer that deducts from its total states what is left: 95.40 + 14.50 + 148.20 = 258.10;
    # less 148.20 paid by company card = 109.90 reimbursable, as stated.
    ("footer deduction agrees", [("claim.csv", CLAIM)], "Check the claim's totals",
     {"verified": True, "has": ["£109.90, agrees"], "calc": ("total (row 7)", 109.90, 109.90, True)}),
    # 100.00 + 200.00 = 300.00, less the 120.00 advance leaves 180.00, not the 190.00 stated.
    ("footer deduction wrong", [("commission.csv", COMMISSION)], "Check the statement",
     {"verified": False, "has": ["£190.00", "£180.00"], "calc": ("total (row 6)", 180.0, 190.0, False)}),
    # A check and a question at once, the question naming the document's subject by another word
    # ("stock" for the inventory the title names): Dallas 2,950.00 + 1,200.00 = 4,150.00; the extension
    # 40 × 12.50 = 500.00 is stated 550.00.
    ("check and ask at once", [("inventory.csv", INVENTORY)], "Check the extensions and tell me the Dallas stock value",
     {"verified": False, "has": ["**$4,150.00**", "Warehouse is Dallas", "$550.00"]}),
    # "From … to …" is a range of dates, both ends in: 5, 13 and 20 January are 4,200.00 + 6,100.00 +
    # 10,000.00 = 20,300.00 (the 4 is no amount); in German dates, 5 January to 2 February 2026 holds
    # 1.250,00 + 3.400,50 + 10.000,00 = 14,650.50.
    ("from a day to a day of a month", [("aging.csv", AGING)], "Total from 5 to 20 January",
     {"has": ["£20,300.00", "Invoice Date from 2026-01-05 and Invoice Date until 2026-01-20"],
      "lacks": ["≥ 5.00"], "question": (20300.0, 3)}),
    ("from a date to a date", [("de.csv", GERMAN)], "Total from 5 January to 2 February 2026",
     {"has": ["**14,650.50**", "Datum from 2026-01-05 and Datum until 2026-02-02"], "question": (14650.5, 3)}),
    # An invoice's amount includes its tax, where the default column would be the amount before it:
    # Van Dijk 1.210,00 + 484,00 = 1,694.00; the vigente ones 2.320,00 + 580,00 = 2,900.00 (Total
    # column), not their Subtotal 2,500.00 and not the cancelled one's.
    ("invoices' amount with tax", [("nl.csv", INVOICES_NL)], "Total of the invoices to Van Dijk Bouw",
     {"has": ["1,694.00", "Bedrag incl. btw"], "lacks": ["1,400.00"], "question": (1694.0, 2)}),
    ("invoices' amount with tax in Spanish", [("cfdi.csv", CFDI)], "Total of the vigente invoices",
     {"has": ["2,900.00", "total of Total where Estatus is Vigente"], "lacks": ["**$2,500.00**"],
      "question": (2900.0, 2)}),
    # Amounts before tax named in the document's own words, and a tax named by its kind: the Base
    # imponible 1.000,00 + 500,00 + 2.000,00 = 3,500.00; Ex VAT 100.00 + 50.00 with VAT 20.00 + 10.00
    # = 180.00; Net value 1,000.00 + 500.00 with IGST 180.00 + 90.00 = 1,770.00. What Acme owes is its
    # invoice total with tax, 108.00, not the Invoice subtotal 100.00 before it.
    ("before tax as the base imponible", [("facturas.csv", "Factura;Cliente;Base imponible;IVA 21%;Total\n"
                                                          "F-1;Ruiz SL;1.000,00;210,00;1.210,00\n"
                                                          "F-2;Soto SA;500,00;105,00;605,00\n"
                                                          "F-3;Ruiz SL;2.000,00;420,00;2.420,00\n")],
     "Total before tax", {"has": ["**3,500.00**", "total of Base imponible"], "question": (3500.0, 3)}),
    ("with tax from ex VAT and VAT", [("orders.csv", "Order,Customer,Ex VAT,VAT\nO-1,Acme,100.00,20.00\n"
                                                     "O-2,Brill,50.00,10.00\n")],
     "total including tax", {"has": ["**180.00**", "total of Ex VAT + VAT"], "question": (180.0, 2)}),
    ("with tax from a net value and IGST", [("gst.csv", "Invoice,Customer,Net value,IGST\nGST/1,Tata,1000.00,180.00\n"
                                                        "GST/2,Infy,500.00,90.00\n")],
     "total including tax", {"has": ["**1,770.00**", "total of Net value + IGST"], "question": (1770.0, 2)}),
    ("owed is the invoice total, not its subtotal", [("inv.csv", "Ref,Customer,Invoice subtotal,Tax,Invoice total\n"
                                                                 "I-1,Acme,100.00,8.00,108.00\n"
                                                                 "I-2,Brill,50.00,4.00,54.00\n")],
     "What is owed by Acme?", {"has": ["**108.00**", "total of Invoice total where Customer is Acme"],
                               "question": (108.0, 1)}),
    # Two tax columns named together are added line by line: GST 62.50 + 36.50 and PST 87.50 + 51.10
    # = 237.60 for Maple Leaf (HST is another tax); tax and net pay for Sales 600.00 + 450.00 +
    # 2,400.00 + 2,050.00 = 5,500.00.
    ("two taxes named together", [("ca.csv", SALES_CA)], "How much GST and PST did we charge Maple Leaf Dental?",
     {"has": ["CAD 237.60", "total of GST 5% + PST 7%"], "lacks": ["CAD 99.00**"], "question": (237.6, 2)}),
    ("two amounts named together", [("pay.csv", PAYROLL)], "Total tax and net pay for Sales",
     {"has": ["**5,500.00**", "Tax + Net Pay"], "question": (5500.0, 2)}),
    # HST is a tax whose column holds amounts: 442.00 + 256.82 = 698.82 collected in Q1 2026 (the
    # four invoices of Q1, two of them with no HST).
    ("HST collected", [("ca.csv", SALES_CA)], "How much HST did we collect in Q1 2026?",
     {"has": ["CAD 698.82", "HST 13%"], "lacks": ["130.00"], "question": (698.82, 4)}),
    # Months and quarters as columns: a period is the columns it is made of. May: 44,260 + 36,905 +
    # 53,870 = 135,035 (the Total row is not added again: 270,070); South in Q2: Apr 35,640 + May 36,905 + Jun 34,470 =
    # 107,015; the most in March: West 54,980.
    ("a month that is a column", [("pivot.csv", PIVOT)], "Total sales in May across all regions",
     {"has": ["**$135,035.00**", "total of May"], "lacks": ["270,070"], "question": (135035.0, 3)}),
    ("a quarter of month columns", [("pivot.csv", PIVOT)], "What were South's sales in Q2?",
     {"has": ["**$107,015.00**", "Apr + May + Jun", "Region is South"], "question": (107015.0, 1)}),
    ("the most in a month column", [("pivot.csv", PIVOT)], "Which region sold the most in March?",
     {"has": ["West", "$54,980.00"], "lacks": ["$45,300.00**"]}),
    # A budget by quarter: Travel Q3 6.200,00; the first half of the year Q1 + Q2 =
    # 8.500,00 + 12.000,00 + 36.000,00 + 36.000,00 = 92,500.00.
    ("a quarter that is a column", [("budget.csv", BUDGET_Q)], "What is the Q3 travel budget?",
     {"has": ["**€6,200.00**", "total of Q3 where Cost line is Travel"], "question": (6200.0, 1)}),
    ("a half year of quarter columns", [("budget.csv", BUDGET_Q)], "Total budget for the first half of the year",
     {"has": ["**€92,500.00**", "Q1 + Q2"], "question": (92500.0, 2)}),
    # A period no column makes up exactly is still not applied: "May" of quarter columns.
    ("a month of quarter columns", [("budget.csv", BUDGET_Q)], "Total budget in May",
     {"has": ["could not apply “May”"], "lacks": ["**€"]}),
    # A status asked in English of a document that writes it in its own language: one Cancelado (A-2);
    # every German invoice but the storniert R-2: 1.250,00 + 480,00 = 1,730.00.
    ("cancelled in Spanish", [("cfdi.csv", CFDI)], "How many invoices were cancelled?",
     {"has": ["**1 row**", "Estatus is Cancelado"]}),
    ("cancelled in German", [("re.csv", RECHNUNGEN)], "Total excluding cancelled invoices",
     {"has": ["€1,730.00", "Status is not storniert"], "question": (1730.0, 2)}),
    # A party named without its legal form: "Grupo Orión" is "Grupo Orión SA de CV" (2.320,00 + 1.160,00);
    # "Hydro-Bud" is "Hydro-Bud Sp. z o.o." (1 230,00 + 540,00 = 1 770,00).
    ("party without SA de CV", [("cfdi.csv", CFDI)], "Total invoiced to Grupo Orión",
     {"has": ["$3,480.00", "Nombre receptor is Grupo Orión SA de CV"], "question": (3480.0, 2)}),
    ("party without Sp. z o.o.", [("faktury.csv", FAKTURY)], "Total brutto for Hydro-Bud",
     {"has": ["PLN 1,770.00", "Kontrahent is Hydro-Bud Sp. z o.o."], "question": (1770.0, 2)}),
    # A line whose description starts like a footer's label keeps its date: "Frais de port refacturés"
    # of 05/01 is in January, 150,00 + 1.200,00 = 1,350.00; petty cash "Postage stamps" of 03/04 is an
    # April payment, 24.60 + 8.75 + 12.85 = 46.20 (the opening float is a balance, not a line).
    ("a line like a label keeps its date", [("factures.csv", FACTURES)], "Total in January",
     {"has": ["**1,350.00**"], "question": (1350.0, 2)}),
    ("a petty cash line like a label keeps its date", [("petty.csv", PETTY)], "Total payments in April",
     {"has": ["**£46.20**", "total of Payments (£)"], "question": (46.2, 4)}),
    # The closing balance: the stated one, checked as the opening balance moved by every line
    # (200.00 − 24.60 − 8.75 + 150.00 − 12.85 = 303.80, as stated: verified) ...
    ("closing balance stated and checked", [("petty.csv", PETTY)], "What is the closing balance?",
     {"verified": True, "has": ["stated on row 8, is **£303.80**", "It agrees"]}),
    # ... and where a slip runs on: 4.520,10 − 182,40 + 2.400,00 = 6.737,70, but the Endsaldo says 6.773,70.
    ("closing balance stated but wrong", [("konto.csv", KONTO_SLIP)], "What is the closing balance?",
     {"verified": False, "has": ["is **€6,773.70**. But the opening balance €4,520.10 on row 2 moved by 2 lines "
                                 "gives €6,737.70: a difference of €36.00. Not verified."], "lacks": ["It agrees"]}),
    # Balances on dates: the first opens, the last closes: 1,000.00 + 250.00 − 100.00 = 1,150.00, as stated.
    ("balances on dates", [("ic.csv", "Ref,Date,Amount (GBP),Balance (GBP)\nBalance at 01/03/2026,,,1000.00\n"
                                      "IC-1,05/03/2026,250.00,1250.00\nIC-2,19/03/2026,-100.00,1150.00\n"
                                      "Balance at 31/03/2026,,,1150.00\n")], "What is the closing balance?",
     {"verified": True, "has": ["stated on row 5, is **£1,150.00**", "opening balance £1,000.00 on row 2"]}),
    ("closing balance it should be", [("konto.csv", KONTO_SLIP)], "What should the closing balance be?",
     {"verified": False, "has": ["should be **€6,737.70**", "€36.00 over"], "lacks": ["**€6,773.70**"]}),
    # No closing row: the last running balance, 3,450.00, read as it stands.
    ("closing balance as the last balance", [("b.csv", STATEMENT_BALANCES)], "What is the closing balance?",
     {"verified": False, "has": ["last balance of `b.csv`, stated on row 4, is **3,450.00**"]}),
    # A trial balance with its movements: each account closes at opening + debits − credits.
    # Clientes 318.750,00 + 436.900,00 − 401.380,00 = 354.270,00, not the 354.720,00 stated (450.00, the
    # Saldo final column then adds to 450.00, not the 0.00 Sumas states); Cargos = Abonos = 735.050,00.
    ("trial balance with movements, one account wrong", [("balanza.csv", BALANZA)], "Check the balanza",
     {"verified": False, "has": ["(Clientes): Saldo inicial + Cargos − Abonos gives MXN 354,270.00, but Saldo final "
                                 "states MXN 354,720.00", "debits MXN 735,050.00 = credits MXN 735,050.00"],
      "calc": ("Saldo final (row 4)", 354270.0, 354720.0, False)}),
    # In English, every account right: 1,000.00 + 500.00 − 200.00 = 1,300.00; −1,000.00 + 200.00 − 500.00 = −1,300.00.
    ("trial balance with movements, all right", [("tb.csv", TB_MOVEMENTS)], "Check the trial balance",
     {"verified": True, "has": ["Every account of `tb.csv` closes as it should: Closing balance = Opening balance + "
                                "Debits − Credits on all 2 lines"]}),
    # Paid by check: the lines with a check number, (1,250.00) + (2,275.00) = −3,525.00; deposits are
    # money in, 2,500.00 + 3,418.60 = 5,918.60 (not the one line called DEPOSIT); by cheque in pounds, with
    # lodgements the money in: 400.00 + 60.00 = 460.00 out by cheque; 1,000.00 lodged.
    ("paid by check", [("checking.tsv", CHECKING_US)], "How much did we pay by check?",
     {"has": ["-$3,525.00", "Check \\# is given"], "lacks": ["(blank)"], "question": (-3525.0, 2)}),
    ("deposits are money in", [("checking.tsv", CHECKING_US)], "Total deposits in May",
     {"has": ["$5,918.60", "Amount (USD) > 0.00"], "lacks": ["Description is"], "question": (5918.6, 2)}),
    ("paid by cheque", [("current.csv", CURRENT_UK)], "How much was paid by cheque?",
     {"has": ["£460.00", "Cheque no. is given"], "question": (460.0, 2)}),
    ("lodgements are money in", [("current.csv", CURRENT_UK)], "Total lodgements",
     {"has": ["£1,000.00", "total of Paid in (GBP)"], "question": (1000.0, 4)}),
    # "At 23%" selects the lines at that rate where a column holds rates: VAT 8.28 + 57.50 = 65.78;
    # net at 13.5%: 420.00 + 54.00 = 474.00; in Polish, VAT at 8%: 68,80 + 113,60 = 182.40.
    ("tax at a rate", [("hotel.csv", HOTEL_LINES)], "How much VAT at 23%?",
     {"has": ["€65.78", "VAT rate is 23%"], "lacks": ["€129.77"], "question": (65.78, 2)}),
    ("net at a rate", [("hotel.csv", HOTEL_LINES)], "What is the net amount charged at 13.5%?",
     {"has": ["€474.00", "VAT rate is 13.5%"], "question": (474.0, 2)}),
    ("tax at a rate in Polish", [("stawki.csv", STAWKI)], "How much VAT did we charge at 8%?",
     {"has": ["PLN 182.40", "Stawka VAT is 8%"], "lacks": ["Stawka VAT where"], "question": (182.4, 2)}),
    ("a rate no line has", [("hotel.csv", HOTEL_LINES)], "How much VAT at 9%?",
     {"has": ["could not find “9%”"], "lacks": ["**€"]}),
    # Numbers in words rank like figures: the three largest are 22,000.00, 15,750.00 and 15,750.00.
    ("number in words ranks", [("register.csv", REGISTER)], "What were the three largest invoices?",
     {"has": ["The 3 largest", "22,000.00", "15,750.00"], "lacks": ["12,500.00**", "could not find"]}),
    # A company's own book of its bank account: a debit raises the balance, so what went out is
    # credited: 200,00 + 10,00 = 210.00; its debits (Débito) in February are 500,00.
    ("money out of a company's bank book", [("razao.csv", RAZAO)], "What went out of the account in February?",
     {"has": ["**BRL 210.00**", "total of Crédito"], "question": (210.0, 3)}),
    ("debits named in Portuguese", [("razao.csv", RAZAO)], "Total debits in February",
     {"has": ["**BRL 500.00**", "total of Débito"], "question": (500.0, 3)}),
    # A row total beside its parts is checked row by row: every region's Total is its six months
    # (North 42,150 + … + 49,005 = 267,450); Marketing's quarters 22.000 + 31.500 + 18.750 + 40.250 =
    # 112,500.00, not the 112.050,00 its FY states.
    ("row totals all right", [("pivot.csv", PIVOT)], "Check the totals",
     {"verified": True, "has": ["Every line's Total of `pivot.csv` is the sum of Jan + Feb + Mar + Apr + May + Jun"]}),
    ("row total wrong", [("budget.csv", BUDGET_Q + "Marketing;22.000,00;31.500,00;18.750,00;40.250,00;112.050,00\n")],
     "Check the budget", {"verified": False, "has": ["(Marketing): Q1 + Q2 + Q3 + Q4 add up to €112,500.00, but its "
                                                     "FY 2027 states €112,050.00"],
                          "calc": ("FY 2027 (row 5)", 112500.0, 112050.0, False)}),
    # What a total should be where a line does not multiply out: 2,950.00 + 1,200.00 + 40 × 12.50 =
    # 4,650.00 (as stated 4,700.00); in German, 3 × 120,00 = 360,00 (not 390,00) + 2 × 45,50 = 451.00.
    ("total it should be", [("inventory.csv", INVENTORY)], "What should the total stock value be?",
     {"verified": False, "has": ["should be **$4,650.00**", "40 × $12.50 = $500.00, not the $550.00 stated",
                                 "as stated they add up to $4,700.00"]}),
    ("total it should be in German", [("positionen.csv", "Artikel;Menge;Einzelpreis (EUR);Betrag (EUR)\n"
                                                         "Stuhl;3;120,00;390,00\nLampe;2;45,50;91,00\n")],
     "What should the total be?", {"has": ["should be **€451.00**", "(as stated they add up to €481.00)"]}),
    # Every line right: the total as it stands.
    ("total it should be when right", [("positionen.csv", "Artikel;Menge;Einzelpreis (EUR);Betrag (EUR)\n"
                                                          "Stuhl;3;120,00;360,00\nLampe;2;45,50;91,00\n")],
     "What should the total be?", {"has": ["**€451.00**"], "lacks": ["should be"]}),
    # A tax column whose heading states its rate is checked line by line: 16% of 2,000.00, 1,000.00 and
    # 500.00 are 320.00, 160.00 and 80.00, as stated; 19% of 200,00 is 38,00, not the 36,00 of R-3.
    ("tax at the heading's rate on every line", [("cfdi.csv", CFDI)], "Is the IVA right on every invoice?",
     {"verified": True, "has": ["Every line's IVA 16% of `cfdi.csv` is 16% of its Subtotal"]}),
    ("tax at the heading's rate wrong on a line", [("re.csv", "Rechnung;Netto (EUR);USt 19%;Brutto (EUR)\n"
                                                               "R-1;1.000,00;190,00;1.190,00\nR-2;500,00;95,00;595,00\n"
                                                               "R-3;200,00;36,00;236,00\n")],
     "Is the VAT right on every invoice?",
     {"verified": False, "has": ["(R-3): 19% of €200.00 is €38.00, but the USt 19% stated is €36.00"],
      "calc": ("USt 19% (row 4)", 38.0, 36.0, False)}),
    # An aging by region: each region named on a row of its own above its
    # invoices and closed by "Total <region>", one region named like a
    # charge ("Shipping"). North 1,200.00 + 450.00 = 1,650.00; Shipping
    # 2,300.00; Total = the subtotals, 3,950.00. A bucket is its invoices
    # only: Over 30 = 450.00 + 2,000.00 = 2,450.00 (4,900.00 with the
    # subtotals counted as lines, 7,350.00 with the total too).
    ("groups closed by their own total", [("ar_regions.csv", AR_REGIONS)], "Check the subtotals and the total",
     {"verified": True, "calc": ("ar_regions.csv total (row 9)", 3950.0, 3950.0, True),
      "has": ["The subtotal stated on row 8 of `ar_regions.csv`, 2,300.00, agrees"]}),
    ("a bucket of a grouped aging", [("ar_regions.csv", AR_REGIONS)], "What is the total of the Over 30 column?",
     {"has": ["**2,450.00**"], "lacks": ["4,900.00", "7,350.00"], "question": (2450.0, 3)}),
    # A Swiss invoice: "Zwischentotal" 1'337.35, MWST 8.1 % of it 108.33,
    # a rounding line of 0.02 to the nearest 5 centimes: 1'445.70. The
    # largest line is a position, never the Zwischentotal.
    ("Swiss invoice with a rounding line", [("rechnung.csv", RECHNUNG_CH)], "Check this invoice",
     {"verified": True, "calc": ("rechnung.csv total (row 7)", 1445.7, 1445.7, True),
      "has": ["The tax stated on row 5 of `rechnung.csv`, CHF 108.33, agrees with 8.1% of its base."]}),
    # Without a rounding line a franc total is still paid to 5 centimes:
    # 1'337.35 + 108.33 = 1'445.68 is paid as 1'445.70. 1'445.75 is not
    # that, and in euros 1'445.70 is simply 0.02 too much.
    ("Swiss total rounded to 5 centimes", [("rechnung.csv", RECHNUNG_CH.replace("Rundungsdifferenz;0.02\n", ""))],
     "Check this invoice",
     {"verified": True, "has": ["CHF 1,445.70, agrees with the recomputed subtotal with its discounts, charges and "
                                "tax, rounded to the nearest 0.05"]}),
    ("Swiss total off by more than the rounding",
     [("rechnung.csv", RECHNUNG_CH.replace("Rundungsdifferenz;0.02\n", "").replace("1'445.70", "1'445.75"))],
     "Check this invoice", {"verified": False, "calc": ("rechnung.csv total (row 6)", 1445.68, 1445.75, False)}),
    ("a euro total is not rounded to 5 cents",
     [("rechnung.csv", RECHNUNG_CH.replace("Rundungsdifferenz;0.02\n", "").replace("CHF", "EUR"))],
     "Check this invoice", {"verified": False, "calc": ("rechnung.csv total (row 6)", 1445.68, 1445.7, False)}),
    ("largest line of a Swiss invoice", [("rechnung.csv", RECHNUNG_CH)], "What is the largest line on this invoice?",
     {"has": ["**CHF 1,250.00**"], "lacks": ["1,337.35**"]}),
    # A card statement whose lines abroad also show what they cost in their
    # own currency: the account moves in the statement's column.
    # 2,410.00 − 2,410.00 (payment, CR) + 956.30 + 448.25 + 312.40 − 54.34
    # (refund, CR) = 1,662.61, the new balance; the original amounts (in
    # euros) are never added to dollars.
    ("card statement with original amounts", [("card.csv", CARD_STATEMENT)], "Check the new balance",
     {"verified": True, "calc": ("card.csv closing balance (row 9)", 1662.61, 1662.61, True)}),
    # A VAT book with its header on two rows (Imponibile over 22% and 10%,
    # then IVA over 22% and 10%): each tax is checked against the base at
    # its own rate. 22% of 1.000,00 = 220,00 and of 2.000,00 = 440,00; 10%
    # of 500,00 = 50,00, but 10% of 800,00 is 80,00, not the 88,00 stated.
    ("tax per rate under a header on two rows", [("registro.csv", REGISTRO_IVA)], "Is the IVA right on every invoice?",
     {"verified": False, "has": ["Every line's IVA 22% of `registro.csv` is 22% of its Imponibile 22%.",
                                 "(3/2026): 10% of 800.00 is 80.00, but the IVA 10% stated is 88.00"]}),
    # Every tax right (10% of 800,00 = 80,00; IVA 10% 50,00 + 80,00 =
    # 130,00) but the grand Totale wrong: 1.770,00 + 2.440,00 + 880,00 =
    # 5.090,00, not 5.098,00. Asked about the IVA, the answer is verified
    # and the wrong total is still shown, apart; asked to check the totals,
    # it is not verified.
    ("tax asked, a total wrong apart from it", [("registro.csv", REGISTRO_IVA_TOTAL_WRONG)],
     "Is the IVA right on every invoice?",
     {"verified": True, "has": ["Every line's IVA 10% of `registro.csv` is 10% of its Imponibile 10%.",
                                "Apart from the tax asked about: **The total stated on row 6 of `registro.csv` is "
                                "5,098.00, but the recomputed figure (sum of 3 line items) is 5,090.00",
                                "the figures listed apart from it do not decide this verdict"]}),
    # Departments closed by their own totals, one wrong (Inkoop: 1.000,00 +
    # 500,00 = 1.500,00, not 1.550,00); the grand total is its lines,
    # 3.500,00, and agrees (3.550,00 only from the stated totals).
    ("a wrong group total under a right grand total", [("salarissen.csv", "Afdeling;Medewerker;Bruto (EUR)\n"
                                                                       "Inkoop;A. de Vries;1.000,00\n"
                                                                       "Inkoop;B. Jansen;500,00\n"
                                                                       "Inkoop totaal;;1.550,00\n"
                                                                       "Verkoop;C. Bakker;2.000,00\n"
                                                                       "Verkoop totaal;;2.000,00\n"
                                                                       "Totaal generaal;;3.500,00\n")],
     "Check the subtotals and the grand total",
     {"verified": False, "calc": ("salarissen.csv grand total (row 7)", 3500.0, 3500.0, True),
      "has": ["is €1,550.00, but the recomputed figure (sum of 2 line items) is €1,500.00"], "lacks": ["3,550.00"]}),
    ("totals asked of the same book", [("registro.csv", REGISTRO_IVA_TOTAL_WRONG)], "Check the totals",
     {"verified": False, "calc": ("registro.csv total (row 6)", 5090.0, 5098.0, False)}),
    ("tax and totals asked of the same book", [("registro.csv", REGISTRO_IVA_TOTAL_WRONG)],
     "Check the IVA and the totals", {"verified": False, "lacks": ["Apart from the tax"]}),
    # A gross column named by the tax it includes is no tax: asked about the
    # VAT, 16% of each line agrees (1,600.00, 400.00, 200.00; 2,200.00 in
    # all), and the "incl. VAT" total (14,850.00 stated, 14,950.00 by its
    # lines) is shown apart.
    ("gross named by its tax is not the tax", [("ke.csv", "Invoice,Customer,Amount excl. VAT,VAT 16%,Amount incl. VAT\n"
                                                        "KE-1,Safari Tours,\"10,000.00\",\"1,600.00\",\"11,600.00\"\n"
                                                        "KE-2,Nairobi Print,\"2,500.00\",400.00,\"2,900.00\"\n"
                                                        "KE-3,Mombasa Fresh,\"1,250.00\",200.00,\"1,450.00\"\n"
                                                        "Total,,\"13,750.00\",\"2,200.00\",\"14,850.00\"\n")],
     "Is the VAT right on these invoices?",
     {"verified": True, "has": ["The total of VAT 16% stated on row 5 of `ke.csv`, 2,200.00, agrees",
                                "Apart from the tax asked about: **The total"]}),
    # The rate named by the question where no heading or column holds it:
    # 25% of 4 000,00 = 1 000,00 and of 1 250,00 = 312,50 agree; 25% of
    # 2 480,00 is 620,00, not 602,00; the rent line states no moms (exempt)
    # and is said to be, not counted wrong.
    ("a rate asked where no column states it", [("verifikationer.csv", VERIFIKATIONER)],
     "Is the moms 25% on every line?",
     {"verified": False, "has": ["(V-503): 25% of 2,480.00 is 620.00, but the Moms stated is 602.00",
                                 "1 line of `verifikationer.csv` states no Moms and is taken as exempt: row 3."],
      "lacks": ["V-502)"]}),
    # A Slovak invoice list: "Základ DPH" is the base, "Celkom s DPH" the
    # gross; 20 % of 1 000,00 is 200,00, not the 210,00 of F-3.
    ("base named 'základ'", [("faktury.csv", "Faktúra;Odberateľ;Základ DPH 20 %;DPH 20 %;Celkom s DPH\n"
                                            "F-1;Tatra s.r.o.;2 500,00;500,00;3 000,00\n"
                                            "F-2;Váh a.s.;800,00;160,00;960,00\n"
                                            "F-3;Hron s.r.o.;1 000,00;210,00;1 210,00\n")],
     "Is the DPH right on all invoices?",
     {"verified": False, "has": ["(F-3): 20% of 1,000.00 is 200.00, but the DPH 20 % stated is 210.00"],
      "lacks": ["could not check", "F-1)"]}),
    # A rate asked of one tax beside another: GST 5% of 200.00 = 10.00, of
    # 80.00 = 4.00 and of 100.00 = 5.00 agree; the PST, not asked about, is
    # not held to 5% (its 7.00 on BC-3 is no fault of the GST).
    ("a rate asked of one of two taxes", [("sales_bc.csv", "Invoice,Subtotal,GST,PST,Total\n"
                                                         "BC-1,200.00,10.00,10.00,220.00\n"
                                                         "BC-2,80.00,4.00,4.00,88.00\n"
                                                         "BC-3,100.00,5.00,7.00,112.00\n")],
     "Is the GST 5% on every line?",
     {"verified": True, "has": ["Every line's GST of `sales_bc.csv` is 5% of its Subtotal."],
      "lacks": ["PST stated", "could not check"]}),
    # A tax at a stated rate with nothing to take it of: said, never verified.
    ("a tax with no base to check it by", [("vat_only.csv", "Ref,VAT 20%,Total\nA-1,20.00,120.00\n"
                                                           "A-2,8.00,48.00\n")],
     "Is the VAT right?",
     {"verified": False, "has": ["I could not check VAT 20% of `vat_only.csv` line by line"]}),
    # A German invoice with a discount per line and the VAT rate per line:
    # 4 × 50,00 = 200,00; 10 × 5,00 less 10 % = 45,00; 3 × 8,00 = 24,00,
    # not the 25,00 stated. "MwSt %" is a rate, never added as money.
    ("line arithmetic with a discount per line", [("rechnung.csv", "Pos;Artikel;Menge;Einzelpreis;Rabatt %;Betrag (EUR);MwSt %\n"
                                                                 "1;Toner;4;50,00;0;200,00;19\n"
                                                                 "2;Papier;10;5,00;10;45,00;19\n"
                                                                 "3;Kabel;3;8,00;0;25,00;19\n")],
     "Prüfe diese Rechnung",
     {"verified": False, "has": ["3 × €8.00 = €24.00, but the line states €25.00"],
      "lacks": ["the line states €45.00", "MwSt % stated"]}),
    # Asked without a rate, that register has nothing to check the moms by.
    ("no rate asked, none stated", [("verifikationer.csv", VERIFIKATIONER)], "Is the moms right on every line?",
     {"lacks": ["(V-503): 25%"]}),
    ("bucket of a header on two rows", [("registro.csv", REGISTRO_IVA)], "What is the total of IVA 10%?",
     {"has": ["**138.00**"], "lacks": ["276.00"]}),
    # A column named by figures alone: "31 - 60" asked as written, with or
    # without spaces; a bucket holds only its lines (800,00 + 300,00 =
    # 1.100,00), never the Summe row's 1.100,00 again.
    ("a bucket named by figures", [("offene_posten.csv", OFFENE_POSTEN)], "What is the total in the 31 - 60 column?",
     {"has": ["**€1,100.00**"], "lacks": ["2,200.00"], "question": (1100.0, 4)}),
    ("a bucket named by figures, unspaced", [("offene_posten.csv", OFFENE_POSTEN)], "Total of 61-90?",
     {"has": ["**€450.00**"], "question": (450.0, 4)}),
    # A tax asked at a rate where each rate has its own column: IVA 22% is
    # 220,00 + 440,00 + 0,00 = 660,00 (not the 138,00 at 10%, nor both).
    ("a tax asked at a rate with a column per rate", [("registro.csv", REGISTRO_IVA)], "How much IVA at 22%?",
     {"has": ["**660.00**"], "lacks": ["798.00"]}),
    # A rate per line in a column of its own: each figure beside it is that
    # rate of the amount it is charged on. French commissions: 5 % of
    # 12 000,00 = 600,00 and 4 % of 8 400,00 = 336,00 agree; 5 % of
    # 15 250,00 is 762,50, not the 726,25 stated (digits swapped).
    ("a rate per line: commissions", [("commissions.csv", "Commercial;Région;CA HT (EUR);Taux;Commission (EUR)\n"
                                                          "Dupont;Nord;12 000,00;5 %;600,00\nMartin;Sud;8 400,00;4 %;336,00\n"
                                                          "Leroy;Est;15 250,00;5 %;726,25\nTotal;;35 650,00;;1 662,25\n")],
     "Are the commissions right?",
     {"verified": False, "has": ["(Leroy): 5% of €15,250.00 is €762.50, but the Commission (EUR) stated is €726.25"],
      "calc": ("Commission (EUR) (row 4)", 762.5, 726.25, False), "rows": [("commissions.csv", 4)]}),
    # Indian GST at three rates, the rate on each invoice: 18% of 12,500.00
    # is 2,250.00, not 2,205.00; 5% of 4,000.00 = 200.00, 12% of 9,800.00 =
    # 1,176.00 and 18% of 1,500.00 = 270.00 agree; 12% of 1,234.50 is
    # 148.14, ten paise less than stated. The invoice value is not a rate
    # of anything.
    ("a rate per line: GST at several rates", [("gstr1.csv", "Invoice,Date,Taxable Value,GST Rate,GST Amount,Invoice Value\n"
                                                           "TI/0091,03-04-2026,\"12,500.00\",18%,\"2,205.00\",\"14,705.00\"\n"
                                                           "TI/0092,07-04-2026,\"4,000.00\",5%,200.00,\"4,200.00\"\n"
                                                           "TI/0093,15-04-2026,\"9,800.00\",12%,\"1,176.00\",\"10,976.00\"\n"
                                                           "TI/0094,21-04-2026,\"1,500.00\",18%,270.00,\"1,770.00\"\n"
                                                           "TI/0095,28-04-2026,\"1,234.50\",12%,148.24,\"1,382.74\"\n")],
     "Check the GST on every invoice",
     {"verified": False, "has": ["(TI/0091): 18% of 12,500.00 is 2,250.00, but the GST Amount stated is 2,205.00",
                                 "(TI/0095): 12% of 1,234.50 is 148.14, but the GST Amount stated is 148.24"],
      "lacks": ["TI/0092)", "TI/0093)", "Invoice Value stated"]}),
    # The same rates all right: 10 % and 8 % of each line's net, yen with no
    # decimals written with the 円 sign after the figure.
    ("a rate per line, every line right", [("uriage.csv", "伝票,税率,税抜,消費税\nA-1,10%,\"12,000円\",\"1,200円\"\n"
                                                          "A-2,8%,\"3,250円\",260円\nA-3,10%,\"980円\",98円\n")],
     "Is the tax right on every line?",
     {"verified": True, "has": ["Every line's 消費税 of `uriage.csv` is 税率 of its 税抜."]}),
    # A heading's rate with the base named "excl. VAT" (a base, though it
    # names the tax): 16% of 1,250.00 is 200.00, not 220.00.
    ("tax at the heading's rate over an amount excluding it",
     [("ke.csv", "Invoice,Customer,Amount excl. VAT,VAT 16%,Amount incl. VAT\n"
                 "KE-1,Safari Tours,\"10,000.00\",\"1,600.00\",\"11,600.00\"\n"
                 "KE-2,Nairobi Print,\"2,500.00\",400.00,\"2,900.00\"\n"
                 "KE-3,Mombasa Fresh,\"1,250.00\",220.00,\"1,470.00\"\n")],
     "Is the VAT right on these invoices?",
     {"verified": False, "has": ["(KE-3): 16% of 1,250.00 is 200.00, but the VAT 16% stated is 220.00"]}),
    # A value of several words is read before the operators its words could be: "Per diem" lines
    # 50.00 + 15.00 = 65.00 (not a grouping "per diem"); "Paid in full" 300.00 (not money paid in).
    ("value starting with an operator word", [("claim.csv", "Date,Type,Amount (GBP)\n02/06/2026,Per diem,50.00\n"
                                                           "03/06/2026,Taxi,18.90\n24/06/2026,Per diem,15.00\n")],
     "Total per diem", {"has": ["£65.00", "Type is Per diem"], "question": (65.0, 2)}),
    ("value holding an operator phrase", [("inv.csv", "Invoice,Status,Amount (GBP)\nI-1,Paid in full,300.00\n"
                                                      "I-2,Part paid,120.00\nI-3,Open,80.00\n")],
     "Total of invoices paid in full", {"has": ["£300.00", "Status is Paid in full"], "question": (300.0, 1)}),
    # "Posted" is a status where a column says it (withdrawals posted: (1,250.00) + (2,275.00) =
    # −3,525.00, the pending (15.00) out), and a plain verb where none does (entries posted to 6100: 2).
    ("a common word that is a status", [("chk.tsv", "Date\tDescription\tAmount (USD)\tStatus\n"
                                                    "05/04/2026\tCHECK 1044\t(1,250.00)\tPosted\n"
                                                    "05/12/2026\tDEPOSIT\t3,418.60\tPosted\n"
                                                    "05/28/2026\tCHECK 1045\t(2,275.00)\tPosted\n"
                                                    "05/31/2026\tSERVICE FEE\t(15.00)\tPending\n")],
     "Total posted withdrawals in May", {"has": ["-$3,525.00", "Status is Posted"], "question": (-3525.0, 2)}),
    ("a common word that is a verb", [("gl.csv", GL)], "How many entries were posted to account 6100?",
     {"has": ["**2 rows**", "Account is 6100"]}),
    # A word that starts several lines' texts asks for all of them: postage 24.60 + 12.85 = 37.45;
    # Miete Januar and Miete Februar 1.200,00 + 1.200,00 = 2,400.00 (not the Nebenkosten).
    ("lines that start with the word asked", [("petty.csv", PETTY)], "How much did we spend on postage?",
     {"has": ["£37.45", "Postage stamps or Postage - parcel to client"], "question": (37.45, 2)}),
    ("lines that start with the word asked in German", [("konto.csv", "Datum;Verwendungszweck;Betrag (EUR)\n"
                                                                     "02.01.2026;Miete Januar;-1.200,00\n"
                                                                     "02.02.2026;Miete Februar;-1.200,00\n"
                                                                     "15.02.2026;Nebenkosten;-310,00\n")],
     "Total Miete", {"has": ["-€2,400.00"], "lacks": ["3,710.00"], "question": (-2400.0, 2)}),
    # Months written as text in a column of their own: interest in Q1 2026 60.00 + 54.36 + 48.69 = 163.05;
    # principal repaid in April 957.02; by ISO month, Q1 100,00 + 200,00 + 300,00 = 600.00.
    ("months written as text", [("loan.csv", LOAN)], "How much interest do we pay in Q1 2026?",
     {"has": ["**163.05**", "Month is Jan 2026 or Feb 2026 or Mar 2026"], "question": (163.05, 3)}),
    ("a month written as text", [("loan.csv", LOAN)], "How much principal do we repay in April?",
     {"has": ["**957.02**"], "question": (957.02, 1)}),
    ("months written as ISO text", [("actuals.csv", "Period;Actual (EUR)\n2026-01;100,00\n2026-02;200,00\n"
                                                    "2026-03;300,00\n2026-04;50,00\n")], "Total actual in Q1",
     {"has": ["€600.00"], "question": (600.0, 3)}),
    # An aging's buckets: more than 60 days old is the 61-90 and 90+ columns, 1,120.00 + 300.00 +
    # 640.00 = 2,060.00; customers with something over 90 days: 1 (Orchard); 45 days begins no bucket.
    ("aging older than", [("aged.csv", AGED)], "How much is more than 60 days old?",
     {"has": ["**£2,060.00**", "61-90 + 90+"], "lacks": ["£5,"], "question": (2060.0, 3)}),
    ("aging count older than", [("aged.csv", AGED)], "How many customers have a balance over 90 days?",
     {"has": ["**1 customer**", "Orchard"]}),
    ("aging bucket not there", [("aged.csv", AGED)], "How much is more than 45 days old?",
     {"has": ["could not apply “more than 45 days”"], "lacks": ["**£"]}),
    # In German buckets with "Tage": über 30 Tage is 31-60 and über 60: 500,00 + 250,00 = 750.00.
    ("aging older than in German headings", [("op.csv", "Kunde;Aktuell;1-30 Tage;31-60 Tage;über 60 Tage\n"
                                                       "Weber KG;1.000,00;200,00;500,00;250,00\n")],
     "How much is more than 30 days overdue?", {"has": ["**750.00**"], "question": (750.0, 1)}),
    # "How many hours": the hours added up (7,5 + 8,0 = 15.5), not the rows counted; "how many
    # invoices" still counts them.
    ("how many of a quantity", [("ts.csv", "Consultant;Engagement;Hours;Fee (ZAR)\nT. Mokoena;Kestrel audit;7,5;"
                                           "13 875,00\nP. van Wyk;Kestrel audit;8,0;11 600,00\n"
                                           "T. Mokoena;Tax review;3,0;5 550,00\n")],
     "How many hours were worked on the Kestrel audit?", {"has": ["**15.5**", "total of Hours"], "lacks": ["15.50"]}),
    # A currency written before the figure compared with: invoices over CAD 3,000 including tax:
    # 3,842.00 only (2,232.32, 1,400.00, 817.60 and 1,130.00 are under); under EUR 1.000 excl. VAT: 1 (400,00).
    ("currency before the figure", [("ca.csv", SALES_CA)], "How many invoices were over CAD 3,000 including tax?",
     {"has": ["**1 row**", "Invoice Total (CAD) > 3,000.00"]}),
    ("currency code before the figure in euros", [("nl.csv", INVOICES_NL)], "How many invoices under EUR 1.000,00 excl. VAT?",
     {"has": ["**1 row**", "Bedrag excl. btw < 1,000.00"]}),
    # The closing balance held in a column of its own: Clientes' Saldo final 354,720.00; Sales −1,300.00.
    ("closing balance column", [("balanza.csv", BALANZA)], "What is the closing balance of Clientes?",
     {"has": ["MXN 354,720.00", "total of Saldo final where Nombre is Clientes"], "question": (354720.0, 1)}),
    ("closing balance column in English", [("tb.csv", TB_MOVEMENTS)], "What is the closing balance of 4000 Sales?",
     {"has": ["-1,300.00", "total of Closing balance where Account is 4000 Sales"], "question": (-1300.0, 1)}),
    # "Allowance" says what a line is and selects nothing more: the mileage line, 95.40.
    ("allowance selects nothing more", [("claim.csv", CLAIM)], "Total mileage allowance claimed",
     {"has": ["£95.40", "Type is Mileage"], "question": (95.4, 1)}),
    # A ledger's accounts by their usual English names: "suppliers" is Proveedores, "customers" Clientes;
    # what is owed is the closing balance (Saldo final), not the month's movements.
    ("account named in English", [("balanza.csv", BALANZA_PROV)], "How much do we owe suppliers?",
     {"has": ["-MXN 200,890.00", "Saldo final where Nombre is Proveedores"], "lacks": ["14,490.00"],
      "question": (-200890.0, 1)}),
    ("another account named in English", [("balanza.csv", BALANZA)], "What is the closing balance of customers?",
     {"has": ["MXN 354,720.00", "Nombre is Clientes"], "question": (354720.0, 1)}),
    # A running balance is never summed (1,000 + 950 + 3,450 means nothing), but it has a largest: 3,450.00.
    ("balance is not summed", [("b.csv", STATEMENT_BALANCES)], "what is the total?",
     {"has": ["could not apply a total of “Balance”"], "lacks": ["5,400.00"]}),
    ("balance has a largest", [("b.csv", STATEMENT_BALANCES)], "what was the highest balance?",
     {"has": ["3,450.00", "row 4"], "lacks": ["could not apply"]}),
    # Percentages do not add up: 12.0% + −10.0% + 2.0% is no figure.
    ("percent not summed", [("bva.csv", BUDGET)], "sum of Variance %",
     {"has": ["percentages do not add up"], "lacks": ["4.00"]}),
    # A month with no date column to read it from: said, not answered over the whole file.
    ("month with no date column", [("pay.csv", PAYROLL)], "total gross pay in April",
     {"has": ["could not apply “April” (no column holds dates)"], "lacks": ["9,500.00"]}),
    # Dates that read either way (01/02 and 03/04 only): a month is not applied.
    ("ambiguous dates", [("amb.csv", "Ref,Date,Amount\nA,01/02/2026,10.00\nB,03/04/2026,20.00\n")],
     "total in February", {"has": ["could not apply", "day first or month first"], "lacks": ["10.00**", "30.00"]}),
    # A year with no date column.
    ("year with no date column", [("pay.csv", PAYROLL)], "total gross pay in 2025",
     {"has": ["could not apply “2025”"], "lacks": ["9,500.00"]}),
    # Grouping by the largest row within each group is not built: said so.
    ("largest per group not built", [("aging.csv", AGING)], "largest invoice per customer",
     {"has": ["could not apply the largest single row within each Customer"], "lacks": ["£13,400.00"]}),
    # A computed figure on a file whose stated total agrees is still not verified:
    # 4,200 + 6,100 + … = 48,200.01 is stated on row 9 and checks, but the answer's 6,100.00 is computed.
    ("computed answer beside a passing check", [("aging.csv", AGING)], "total owed by Northwind",
     {"verified": False, "has": ["not marked verified"], "lacks": ["Every stated figure checked above"]}),
    # Document text reaches the answer escaped: no live tag, no link, no bold from a cell.
    ("cells are escaped", [("h.csv", HOSTILE)], "total per vendor",
     {"has": ["&lt;img src=x onerror=alert(1)&gt;: 100.00", "\\*\\*Acme\\*\\* \\[click\\]"],
      "lacks": ["<img", "**Acme**", "[click](javascript"]}),
    # Summary of a text PDF: parties, dates, key figure and the passing check.
    ("summary of a pdf", [("inv.pdf", [["INVOICE INV-3001", "Bill to: Birch Co", "Date: 2025-04-01"],
                                       ["Description   Amount", "Consulting   1,000.00", "Travel   250.00",
                                        "Total   1,250.00"]])],
     "Summarise this PDF", {"verified": True, "has": ["What it is", "Birch Co", "2025-04-01", "1,250.00",
                                                     "agrees"]}),
    # A truncated PDF and random bytes are "could not be read", with the reason.
    ("truncated pdf", [("cut.pdf", "TRUNCATED")], "summarise",
     {"verified": False, "has": ["could not be read", "truncated"]}),
    ("random bytes pdf", [("noise.pdf", bytes(range(256)) * 40)], "summarise",
     {"verified": False, "has": ["could not be read", "not a PDF"]}),
    # -- stated rows, checked over the typed model ------------------------------------
    # An aging's Total row is checked in every bucket: 31-60 days states
    # 1,300.00 but its one line is 1,250.00 (a difference of 50.00); Current
    # 3,400.50, 61-90 875.25 and Balance 1,250.00 + 3,400.50 + 875.25 = 5,525.75 agree.
    ("aging bucket wrong", [("aged_creditors.csv", "Aged creditors as at 31/12/2025\n"
                            "Supplier,Invoice,Current (GBP),31-60 days (GBP),61-90 days (GBP),Balance (GBP)\n"
                            "Northwind Traders,NW-2041,0.00,1250.00,0.00,1250.00\n"
                            "Northwind Traders,NW-2077,3400.50,0.00,0.00,3400.50\n"
                            "Harbour Office,HOS-0912,0.00,0.00,875.25,875.25\n"
                            "Total,,3400.50,1300.00,875.25,5525.75\n")], "Check the stated total of this aging.",
     {"verified": False, "has": ["31-60 days (GBP)", "£1,300.00", "£1,250.00", "Not verified", "£5,525.75"],
      "calc": ("total of 31-60 days", 1250.0, 1300.0, False), "rows": [("aged_creditors.csv", 6)]}),
    # A US aging under a title row, right in every column: 4,200.00 + 990.00 +
    # 6,120.75 = 11,310.75; the invoice numbers are codes and never added.
    ("aging all buckets agree", [("ar_aging.csv", "AR aging at 12/31/2025\n"
                                 "Customer,Invoice No,Current,1-30,31-60,Total Due (USD)\n"
                                 "Acme Corp,10231,0.00,4200.00,0.00,4200.00\nBlue Ridge Dental,10198,990.00,0.00,0.00,990.00\n"
                                 "Cobalt Freight,10102,0.00,0.00,6120.75,6120.75\nTotal,,990.00,4200.00,6120.75,11310.75\n")],
     "Does the total row add up?", {"verified": True, "has": ["$11,310.75"], "lacks": ["Not verified", "30,641"],
                                    "calc": ("total of 1-30", 4200.0, 4200.0, True)}),
    # German group subtotals and a grand total: 1.200,00 + 300,00 = 1.500,00;
    # 2.000,00 + 150,50 = 2.150,50; Gesamtsumme 1.500,00 + 2.150,50 = 3.650,50,
    # not the last subtotal alone; the Zwischensumme rows are not lines.
    ("grand total over subtotals", [("kosten.csv", "Kostenstelle;Text;Betrag\nVertrieb;Reise;1.200,00\n"
                                    "Vertrieb;Hotel;300,00\nZwischensumme Vertrieb;;1.500,00\nVerwaltung;Miete;2.000,00\n"
                                    "Verwaltung;Strom;150,50\nZwischensumme Verwaltung;;2.150,50\nGesamtsumme;;3.650,50\n")],
     "Prüfe die Summen", {"verified": True, "calc": ("grand total", 3650.5, 3650.5, True),
                          "lacks": ["Not verified", "7,301"]}),
    # An English register whose grand total is 100.00 over its subtotals:
    # 1,000.00 + 200.00 = 1,200.00; 1,000.00; 1,200.00 + 1,000.00 = 2,200.00, not 2,300.00.
    ("grand total wrong", [("reg.csv", "Ref,Description,Amount\nR-1,Rent,1000.00\nR-2,Power,200.00\n"
                           ",Subtotal Q1,1200.00\nR-3,Rent,1000.00\n,Subtotal Q2,1000.00\n,Grand total,2300.00\n")],
     "tie out the register", {"verified": False, "calc": ("grand total", 2200.0, 2300.0, False),
                              "has": ["2,300.00", "2,200.00"], "rows": [("reg.csv", 7)]}),
    # A Spanish invoice: 10 × 60,00 + 2 × 200,00 = 1.000,00 (Suma); less 10 %
    # = 900,00 (Base imponible); IVA 21 % × 900,00 = 189,00; 900,00 + 189,00 = 1.089,00.
    ("invoice with discount and IVA", [("factura.csv", "Factura nº F-2026/0012;;;\n"
                                       "Concepto;Cantidad;Precio;Importe (€)\nAsesoría;10;60,00;600,00\n"
                                       "Formación;2;200,00;400,00\nSuma;;;1.000,00\nDescuento 10 %;;;-100,00\n"
                                       "Base imponible;;;900,00\nIVA 21 %;;;189,00\nTotal factura;;;1.089,00\n")],
     "Is this invoice correct?", {"verified": True, "has": ["€1,089.00", "€189.00"], "lacks": ["Not verified"],
                                  "calc": ("csv total (", 1089.0, 1089.0, True)}),
    # An English invoice with a discount and carriage between subtotal and
    # VAT: base 225.00 − 25.00 + 15.00 = 215.00; VAT 20 % = 43.00, total 258.00.
    ("invoice with discount and carriage", [("inv.csv", "Description,Qty,Unit price,Amount (GBP)\n"
                                            "Widgets,10,12.50,125.00\nGadgets,4,25.00,100.00\nSubtotal,,,225.00\n"
                                            "Discount,,,-25.00\nCarriage,,,15.00\nVAT 20%,,,43.00\nTotal,,,258.00\n")],
     "check the invoice", {"verified": True, "calc": ("tax", 43.0, 43.0, True), "lacks": ["Not verified"]}),
    # The same with the VAT written 45.00: 20 % of 215.00 is 43.00, so the tax
    # is 2.00 over; the total 215.00 + 45.00 = 260.00 adds up as written.
    ("invoice with wrong VAT", [("inv.csv", "Description,Qty,Unit price,Amount (GBP)\n"
                                "Widgets,10,12.50,125.00\nGadgets,4,25.00,100.00\nSubtotal,,,225.00\n"
                                "Discount,,,-25.00\nCarriage,,,15.00\nVAT 20%,,,45.00\nTotal,,,260.00\n")],
     "verify the invoice", {"verified": False, "calc": ("tax", 43.0, 45.0, False), "has": ["£43.00", "£45.00"],
                            "rows": [("inv.csv", 7)]}),
    # A UK statement with "Paid out"/"Paid in": 1,000.00 − 250.00 = 750.00;
    # 750.00 + 2,000.00 = 2,750.00 carried forward. "Payment – bill 114" is a
    # line like any other (its sign is its column's).
    ("statement paid out and in", [("stmt.csv", "Statement: Current Account 41829364 (GBP)\n"
                                   "Date,Description,Paid out,Paid in,Balance\n01/03/2026,Balance brought forward,,,1000.00\n"
                                   "04/03/2026,Payment – bill 114,250.00,,750.00\n15/03/2026,Salary,,2000.00,2750.00\n"
                                   "31/03/2026,Balance carried forward,,,2750.00\n")], "Check the running balance.",
     {"verified": True, "has": ["runs correctly over all 2 lines from the opening balance", "closing balance",
                                "2,750.00"], "lacks": ["Not verified"],
      "calc": ("closing balance", 2750.0, 2750.0, True)}),
    # A German statement whose Endsaldo is 100,00 too high: 5.000,00 − 200,00
    # + 1.000,00 = 5.800,00, not 5.900,00.
    ("statement closing wrong", [("konto.csv", "Buchungstag;Buchungstext;Betrag (EUR);Saldo (EUR)\n"
                                 "02.01.2026;Anfangssaldo;;5.000,00\n05.01.2026;Lastschrift Stadtwerke;-200,00;4.800,00\n"
                                 "12.01.2026;Gutschrift Brandt;1.000,00;5.800,00\n31.01.2026;Endsaldo;;5.900,00\n")],
     "Verify the closing balance.", {"verified": False, "calc": ("closing balance", 5800.0, 5900.0, False),
                                     "has": ["€5,900.00", "€5,800.00"], "rows": [("konto.csv", 5)]}),
    # A trial balance whose accounts include "2200 VAT liability" and "Sales
    # tax": debits 12,000.00 + 3,000.00 = 15,000.00; credits 2,500.00 +
    # 500.00 + 12,000.00 = 15,000.00: it balances.
    ("trial balance with VAT accounts", [("tb.csv", "Account,Debit,Credit\n1000 Cash,12000.00,\n"
                                         "1200 Receivables,3000.00,\n2200 VAT liability,,2500.00\nSales tax,,500.00\n"
                                         "3000 Equity,,12000.00\nTotal,15000.00,15000.00\n")],
     "Do the debits equal the credits?", {"verified": True, "has": ["debits 15,000.00 = credits 15,000.00"],
                                          "lacks": ["does not balance", "Not verified", "tax"]}),
    # The register's last row states its total: 12,500.00 + 8,200.00 +
    # 15,750.00 + 22,000.00 + 9,999.99 + 15,750.00 = 84,199.99.
    ("check routed to the checks", [("register.csv", REGISTER + b"Total,,,,\"84,199.99\"\n")],
     "Check the stated total of this invoice list.",
     {"verified": True, "has": ["agrees", "84,199.99"], "lacks": ["could not find", "No stated total"]}),
    # A check verb that opens a question is the question: unpaid 8,200.00 +
    # 15,750.00 + 22,000.00 + 15,750.00 = 61,700.00.
    ("check which is a question", [("register.csv", REGISTER)], "Check which invoices are unpaid",
     {"has": ["61,700.00"], "lacks": ["add up to"]}),
    # Budget against actual: the percentage column is not money, and the
    # Total row agrees in every money column: 1,000.00 + 500.00 + 200.00 =
    # 1,700.00; 1,200.00 + 450.00 + 250.00 = 1,900.00; 200.00 − 50.00 + 50.00
    # = 200.00 (its 11.8 % is not the sum 20 − 10 + 25 of the lines' percentages).
    ("budget with a percentage column", [("bva.csv", "Line,Budget,Actual,Variance,Variance %\n"
                                         "Marketing,1000.00,1200.00,200.00,20.0\nIT,500.00,450.00,-50.00,-10.0\n"
                                         "Operations,200.00,250.00,50.00,25.0\nTotal,1700.00,1900.00,200.00,11.8\n")],
     "check the totals", {"verified": True, "calc": ("total of Budget", 1700.0, 1700.0, True),
                          "lacks": ["Not verified", "Variance %"]}),
    # Words in a description never set a sign: 420.00 + 312.55 = 732.55 as written.
    ("description words set no sign", [("out.csv", "Date,Description,Amount\n2026-01-03,Payment – bill 114,420.00\n"
                                       "2026-01-05,Refund less discount,312.55\nTotal,,732.55\n")], "foot the list",
     {"verified": True, "calc": ("total", 732.55, 732.55, True)}),
    # A check and a question in one prompt are both answered: the stated
    # 84,199.99 agrees, and the largest invoice is INV-004, 22,000.00 (row 5).
    ("check and question at once", [("register.csv", REGISTER + b"Total,,,,\"84,199.99\"\n")],
     "Check the totals, and what is the largest invoice?",
     {"has": ["agrees", "84,199.99", "22,000.00", "INV-004"], "verified": False, "lacks": ["could not find"]}),
    # Two VAT rates, each on its own lines after the discount, carriage at
    # the standard rate: 20 % on 480.00 − 48.00 + 12.00 = 444.00 is 88.80;
    # 5 % on 120.00 − 12.00 = 108.00 is 5.40; total 600.00 − 60.00 + 12.00 +
    # 88.80 + 5.40 = 646.20.
    ("invoice with two VAT rates", [("two_rates.csv", "Brookfield Wholesale Ltd\nInvoice,BW-2291,,,\n"
                                    "Description,Qty,Unit price (GBP),VAT rate,Amount (GBP)\n"
                                    "Paper towels,24,20.00,20%,480.00\nMilk,40,3.00,5%,120.00\n"
                                    "Subtotal,,,,600.00\nDiscount 10%,,,,-60.00\nCarriage,,,20%,12.00\n"
                                    "VAT 20%,,,,88.80\nVAT 5%,,,,5.40\nTotal due,,,,646.20\n")],
     "Is the VAT right?", {"verified": True, "has": ["£88.80", "£5.40", "£646.20"], "lacks": ["Not verified"],
                           "calc": ("tax (row 10)", 5.4, 5.4, True)}),
    # Group subtotals named after their group: East 1,200.00 + 850.50 =
    # 2,050.50; West 3,100.00 + 415.75 = 3,515.75; grand total 5,566.25.
    ("group named subtotals", [("regions.csv", "Region,Customer,Invoice,Amount (USD)\nEast,Harlow Medical,E-101,1200.00\n"
                               "East,Pinecrest Farms,E-102,850.50\nEast subtotal,,,2050.50\nWest,Sierra Tools,W-201,3100.00\n"
                               "West,Bayview Cafe,W-202,415.75\nWest subtotal,,,3515.75\nGrand total,,,5566.25\n")],
     "Check the subtotals and the grand total", {"verified": True, "calc": ("grand total", 5566.25, 5566.25, True),
                                                 "has": ["$2,050.50"], "lacks": ["11,132"]}),
    # -- reconciliation ----------------------------------------------------------------
    # A cash book against a bank feed, no identifiers, dates 1-2 days apart
    # (day first: 13/01 cannot be month first): 1,500.00 (13/01 → 14/01),
    # 89.99 (15/01 → 17/01), 2,400.00 (20/01 → 20/01) pair one to one; both
    # sides total 3,989.99.
    # Named without a question word, a figure is answered, never replaced
    # by an overview that vouches for the stated total it checked:
    # BE orders 120.00 + 200.00 = 320.00, computed, so not verified.
    ("a figure named without a question word",
     [("orders.csv", ORDERS + "Total,,,,370.00\n")], "Net sales for BE",
     {"verified": False, "has": ["320.00", "Country is BE"], "lacks": ["Document review"],
      "question": (320.0, 2)}),
    # The same in German over a decimal-comma ledger: Kunde Hofer
    # 1.200,00 + 300,50 = 1.500,50.
    ("a figure named in German", [("rechnungen.csv", "Rechnungsnr;Datum;Kunde;Betrag\nR-1;02.01.2026;Hofer;1.200,00\n"
                                                     "R-2;09.01.2026;Lanz;800,00\nR-3;15.01.2026;Hofer;300,50\n"
                                                     "Summe;;;2.300,50\n")], "Betrag Kunde Hofer",
     {"verified": False, "has": ["1,500.50"], "question": (1500.5, 2)}),
    # A greeting names nothing to look up: the overview, which recomputes
    # the stated total (1.00 + 2.00 = 3.00, as stated) but vouches for no answer.
    ("an overview is never verified", [("t.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,3.00\n")],
     "Hello, here you go", {"verified": False, "has": ["3.00"]}),
    # Lines whose description starts like a summary label ("Frais de port
    # refacturés", "Remise exceptionnelle…") keep their dates: January is
    # F-101 150,00 + F-102 1.200,00 = 1.350,00; February F-103 800,00
    # − F-104 50,00 + F-105 400,00 = 1.150,00; the stated 2.500,00 is all five.
    ("lines named like charges, by month", [("factures.csv", FACTURES)], "Montant HT in January 2026",
     {"verified": False, "has": ["1,350.00"], "question": (1350.0, 2)}),
    ("lines named like a discount, by month", [("factures.csv", FACTURES)], "Montant HT in February 2026",
     {"verified": False, "has": ["1,150.00"], "question": (1150.0, 3)}),
    ("lines named like charges still foot to the total", [("factures.csv", FACTURES)], "check the total",
     {"verified": True, "calc": ("total", 2500.0, 2500.0, True)}),
    # Tab separated, ISO dates: November is S-1 "Charges recharged to
    # client" 420.00 + S-2 1,000.00 = 1,420.00.
    ("a charges line keeps its date", [("sales.tsv", "Ref\tPosted\tClient\tDetail\tAmount\n"
                                                    "S-1\t2025-11-03\tOakridge\tCharges recharged to client\t420.00\n"
                                                    "S-2\t2025-11-10\tOakridge\tConsulting\t1000.00\n"
                                                    "S-3\t2025-12-01\tBrent & Co\tConsulting\t600.00\n"
                                                    "S-4\t2025-12-05\tOakridge\tTax advisory retainer\t250.00\n"
                                                    "Total\t\t\t\t2270.00\n")], "Amount in November 2025",
     {"verified": False, "has": ["1,420.00"], "question": (1420.0, 2)}),
    # Only a date and a reference beside the description: "Delivery
    # charge" on 14/03 is still March's line, 2,400.00 + 85.00 = 2,485.00.
    ("a delivery line with a date and a reference", [
        ("daybook.csv", "Date,Ref,Description,Amount (GBP)\n03/03/2026,SI-2201,Steel brackets,2400.00\n"
                        "14/03/2026,SI-2202,Delivery charge,85.00\n02/04/2026,SI-2203,Steel brackets,1900.00\n"
                        "20/04/2026,SI-2204,Fixings,310.00\n,,Total,4695.00\n")], "Total amount in March 2026",
     {"verified": False, "has": ["£2,485.00"], "question": (2485.0, 2)}),
    # A cash book printed page by page: its title line and header come
    # again mid-table and do not stop the dates being dates. March is
    # 12,40 + 45,00 + 230,00 = 287,40 (February's and April's lines and
    # the header copies left out).
    ("a header and title repeated mid-table", [
        ("kassenbuch.csv", "Kassenbuch - Seite 1\nDatum;Beleg;Text;Betrag (EUR)\n27.02.2026;K-17;Porto;8,60\n"
                           "05.03.2026;K-18;Kaffee;12,40\n11.03.2026;K-19;Reinigung;45,00\nKassenbuch - Seite 2\n"
                           "Datum;Beleg;Text;Betrag (EUR)\n19.03.2026;K-20;Druckerpapier;230,00\n"
                           "02.04.2026;K-21;Porto;5,10\n")], "Total in March 2026",
     {"verified": False, "has": ["€287.40"], "question": (287.4, 3)}),
    ("reconcile by amount and nearby date", [
        ("cashbook.csv", "Date,Payee,Amount\n13/01/2026,Rent - Unit 4,1500.00\n15/01/2026,Harbour Office,89.99\n"
                         "20/01/2026,Acme Ltd receipt,2400.00\n"),
        ("bankfeed.csv", "Posted,Narrative,Value\n14/01/2026,SO RENT UNIT4,1500.00\n17/01/2026,DEB HARBOUR OFF,89.99\n"
                         "20/01/2026,FPI ACME LTD,2400.00\n")], "reconcile the cash book with the bank feed",
     {"verified": True, "has": ["within 5 days", "2 pairs", "row 3 of `cashbook.csv` with row 3 of `bankfeed.csv`, 2 days apart",
                                "1 day apart"], "lacks": ["Only in `cashbook.csv` (", "Not verified"]}),
    # The column a reconciliation names is the one compared, each department's
    # employees added up against the GL's line for it: gross Sales 3,000.00 +
    # 2,500.00 = 5,500.00 (GL 5,500.00); Finance 4,000.00 (GL 4,090.00, 90.00 more).
    ("reconcile the column named", [("pay.csv", PAYROLL), ("gl.csv", PAYROLL_GL)],
     "Reconcile gross pay in the payroll with the GL",
     {"verified": False, "has": ["variance of **90.00**", "Compared: “Gross Pay” of `pay.csv` against “Gross pay "
                                 "per GL” of `gl.csv`", "Matched per Department / Department: **1**",
                                 "Finance — Amount differs: 90.00", "Only in `pay.csv`: **0**"],
      "rows": [("pay.csv", 4), ("gl.csv", 3)]}),
    # Not named, the net pay is compared and the answer says so: 2,400.00 + 2,050.00 = 4,450.00
    # against 5,500.00, 3,100.00 against 4,090.00; 9,590.00 − 7,550.00 = 2,040.00.
    ("reconcile says which columns", [("pay.csv", PAYROLL), ("gl.csv", PAYROLL_GL)],
     "Reconcile the payroll with the GL",
     {"verified": False, "has": ["Compared: “Net Pay” of `pay.csv`", "variance of **2,040.00**"]}),
    # The same in German, by cost centre: Vertrieb 3.000,00 + 2.500,00 = 5.500,00 (agrees);
    # Verwaltung 4.000,00 against 4.100,00 in the ledger: 100.00.
    ("reconcile the column named in German", [("lohn.csv", LOHN), ("fibu.csv", FIBU)], "Reconcile Brutto with the ledger",
     {"verified": False, "has": ["variance of **€100.00**", "Compared: “Brutto (EUR)” of `lohn.csv` against "
                                 "“Brutto laut FiBu (EUR)” of `fibu.csv`", "Verwaltung — Amount differs: €100.00"]}),
    # The parent keeps the receivable in pounds and euros, the subsidiary in euros: the euro columns
    # are compared. IC-1 11,650.00 against 11.700,00 (50.00); IC-2 agrees; IC-3 2,330.00 only in the
    # parent's. The "Balance at" and "Saldo" rows are balances, not items: 13,980.00 − 11,700.00 ... no:
    # parent 11,650.00 + 2,330.00 + 2,330.00 = 16,310.00 against 11.700,00 + 2.330,00 = 14.030,00.
    ("reconcile in the other side's currency", [("ic_parent.csv", IC_PARENT), ("ic_sub.csv", IC_SUB)],
     "Reconcile the intercompany balances",
     {"verified": False, "has": ["Compared: “Amount (EUR)” of `ic_parent.csv` against “Betrag EUR” of `ic_sub.csv`",
                                 "IC-1 — Amount differs: €50.00",
                                 "IC-3 — Only in ic\\_parent.csv: €2,330.00 (its effect on the variance: -€2,330.00)",
                                 "variance of **-€2,280.00**"],
      "lacks": ["Currency differs", "Saldo 31.03.2026 —", "Balance at"]}),
    # The same the other way round, in dollars: the subsidiary first, in USD; the parent's USD column
    # compared: IC-7 1,000.00 both; IC-8 2,000.00 against 2,020.00 (20.00).
    ("reconcile in the first side's currency", [("sub_us.csv", IC_SUB_US), ("parent_ca.csv", IC_PARENT_CA)],
     "Reconcile these", {"verified": False, "has": ["Compared: “Amount (USD)” of `sub_us.csv` against “Amount USD” of "
                                                    "`parent_ca.csv`", "IC-8 — Amount differs: $20.00"],
                         "lacks": ["Currency differs"]}),
    # A supplier's statement against our ledger, invoices by their numbers (whole numbers under
    # "Reference" and "Supplier invoice" are identifiers, not amounts): 58840 1,315.00 against
    # 1,351.00 (36.00); 58901 only on the statement, shown at its own 1,108.20, which lowers the
    # variance (ledger − statement) by as much; the payment, on no reference, paired by
    # amount a day apart. In German, Beleg numbers likewise: 4711 500,00 against 550,00 (50,00).
    ("reconcile numbered references and an unreferenced payment", [("stmt.csv", SUPPLIER_STMT),
                                                                   ("ledger.csv", OUR_LEDGER)],
     "Reconcile the statement with our ledger",
     {"verified": False, "has": ["by Reference / Supplier invoice", "58840 — Amount differs (likely transposition): "
                                 "36.00", "58901 — Only in stmt.csv: 1,108.20 (its effect on the variance: -1,108.20)",
                                 "1 day apart"],
      "lacks": ["Only in `ledger.csv`: **1**"]}),
    ("reconcile numbered documents in German", [("kreditor.csv", KREDITOR_BELEG), ("lieferant.csv", LIEFERANT)],
     "Abgleich", {"verified": False, "has": ["by Beleg / Rechnung", "4711 — Amount differs: €50.00"]}),
    # What is owed on an account carried forward is its balance, on the document the question names:
    # our ledger 1,240.00 − 860.40 ... runs to 2,211.40 on its last line; the statement to 3,283.60.
    ("owed on the ledger named", [("stmt.csv", SUPPLIER_STMT), ("our_ledger.csv", OUR_LEDGER)],
     "How much do we owe according to our ledger?",
     {"has": ["last balance of `our_ledger.csv`, stated on row 5, is **2,211.40**"], "lacks": ["3,283.60**"]}),
    ("owed on the statement named", [("our_ledger.csv", OUR_LEDGER), ("supplier_statement.csv", SUPPLIER_STMT)],
     "What balance does the supplier statement show?",
     {"has": ["last balance of `supplier_statement.csv`, stated on row 6, is **3,283.60**"]}),
    # Nearest date first, one to one: the feed's 100.00 on 06.01 pairs with
    # the book's 100.00 of 05.01 (1 day), not 02.01 (4 days); 02.01 stays
    # unmatched, and the 250,00 eight days apart is outside the window.
    ("nearest date first", [
        ("book.csv", "Datum;Text;Betrag\n02.01.2026;Porto;100,00\n05.01.2026;Porto;100,00\n10.01.2026;Miete;250,00\n"),
        ("feed.csv", "Buchungstag;Verwendungszweck;Betrag\n06.01.2026;Porto;100,00\n18.01.2026;Miete;250,00\n")],
     "abgleichen", {"verified": False, "has": ["Only in `book.csv`: **2** (350.00)", "Only in `feed.csv`: **1** (250.00)",
                                             # each item at its own amount; one only in the second side raises
                                             # the variance (second − first), one only in the first lowers it
                                             "Only in feed.csv: 250.00 (its effect on the variance: 250.00)",
                                             "Only in book.csv: 100.00 (its effect on the variance: -100.00)",
                                             "row 3 of `book.csv` with row 2 of `feed.csv`, 1 day apart"],
                    "rows": [("book.csv", 2), ("book.csv", 4), ("feed.csv", 3)]}),
    # A cash book's Receipts and Payments against a bank feed that signs its
    # money out: 540.00 in (02/03 → 03/03), 62.35 out (04/03 → −62.35 on
    # 05/03), 1,280.00 in (17/03 → 19/03); window cleaning 45.00 is only in
    # the book and bank charges −12.50 only in the feed.
    ("cash book receipts and payments", [
        ("cash_book.csv", "Date,Details,Receipts (GBP),Payments (GBP)\n02/03/2026,Sale - Greenway,540.00,\n"
                          "04/03/2026,Stationery,,62.35\n17/03/2026,Sale - Hilltop,1280.00,\n23/03/2026,Window cleaning,,45.00\n"),
        ("bank_feed.csv", "Posted,Narrative,Amount\n2026-03-03,GREENWAY BGC,540.00\n2026-03-05,STATIONERY CARD,-62.35\n"
                          "2026-03-19,HILLTOP GARAGE,1280.00\n2026-03-31,BANK CHARGES,-12.50\n")],
     "Reconcile the cash book with the bank feed",
     {"verified": False, "has": ["Matched by amount and date within 5 days: **3**", "Only in `cash_book.csv`: **1**",
                                 "Only in `bank_feed.csv`: **1**", "45.00", "12.50", "opposite sign"],
      "rows": [("cash_book.csv", 5), ("bank_feed.csv", 5)]}),
    # The same two files asked which book items the bank lacks: the window
    # cleaning, 45.00 on 23/03, is the one.
    ("items one side lacks", [
        ("cash_book.csv", "Date,Details,Receipts (GBP),Payments (GBP)\n02/03/2026,Sale - Greenway,540.00,\n"
                          "04/03/2026,Stationery,,62.35\n23/03/2026,Window cleaning,,45.00\n"),
        ("bank_feed.csv", "Posted,Narrative,Amount\n2026-03-03,GREENWAY BGC,540.00\n2026-03-05,STATIONERY CARD,-62.35\n")],
     "Which cash book items are not in the bank feed?",
     {"has": ["Only in `cash_book.csv`: **1**", "45.00"], "rows": [("cash_book.csv", 4)]}),
    # Identifiers under different names ("Reference" / "Supplier invoice"),
    # and "Total debits"/"Total credits" rows that are not items: INV-7030
    # 3,675.25 against 3,657.25 (18.00, digits swapped); CN-044 only in the ledger.
    ("identifiers under other names", [
        ("ledger.csv", "Customer account: Fenwick Builders Ltd (GBP)\nDate,Reference,Description,Debit,Credit\n"
                       "05/01/2026,INV-7001,Invoice,2400.00,\n19/01/2026,INV-7014,Invoice,1150.00,\n"
                       "02/02/2026,INV-7030,Invoice,3675.25,\n10/02/2026,CN-044,Credit note,,150.00\n"
                       ",,Total debits,7225.25,\n,,Total credits,,150.00\n"),
        ("statement.csv", "Doc date,Our ref,Supplier invoice,Amount GBP\n05/01/2026,PL-88,INV-7001,2400.00\n"
                          "19/01/2026,PL-95,INV-7014,1150.00\n02/02/2026,PL-104,INV-7030,3657.25\n")],
     "Reconcile our ledger with their statement",
     {"verified": False, "has": ["by Reference / Supplier invoice", "likely transposition", "CN-044", "18.00"],
      "lacks": ["Total debits —", "7,225.25 /"]}),
    # Differences that cancel out: I-1 100.00 → 150.00 and I-2 200.00 →
    # 150.00; both total 300.00, but neither item matches.
    # Slashed dates that never pass 12 on either side are not guessed: the
    # amounts pair without them, and the answer says why.
    ("reconcile with ambiguous dates", [("a.csv", "Date,Amount\n03/01/2026,10.00\n05/01/2026,20.00\n"),
                                        ("b.csv", "Date,Amount\n01/03/2026,10.00\n01/05/2026,20.00\n")], "reconcile",
     {"has": ["can be read day first or month first", "Matched by amount: **2**"], "lacks": ["within 5 days"]}),
    ("differences that cancel out", [("a.csv", "Invoice,Amount\nI-1,100.00\nI-2,200.00\n"),
                                     ("b.csv", "Invoice,Amount\nI-1,150.00\nI-2,150.00\n")], "reconcile",
     {"verified": False, "has": ["offset each other", "Not verified", "Amounts that differ: **2**"],
      "lacks": ["The two documents reconcile"]}),
    # Four cents are not a rounding tolerance: 100.00 against 100.04.
    ("four cents apart", [("a.csv", "Invoice,Amount\nI-1,100.00\n"), ("b.csv", "Invoice,Amount\nI-1,100.04\n")],
     "reconcile", {"verified": False, "has": ["Amount differs", "0.04"], "lacks": ["The two documents reconcile"]}),
    # A stated total 0.04 off: 1.00 + 2.00 = 3.00, not 3.04.
    ("stated total four cents off", [("t.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,3.04\n")], "check the total",
     {"verified": False, "calc": ("total", 3.0, 3.04, False)}),
    # An item in a currency only one side uses (I-3 in yen) and one whose
    # currency differs (I-2: €100.00 in a.csv, $100.00 in b.csv): each is
    # counted on its own side, in its own currency.
    ("currency on one side only", [("a.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,100.00,EUR\n"),
                                   ("b.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,100.00,USD\n"
                                             "I-3,5000,JPY\n")], "reconcile",
     {"verified": False, "has": ["Only in `a.csv` (EUR): **1** (€100.00)", "Only in `b.csv` (USD): **1** ($100.00)",
                                 "Only in `b.csv` (JPY): **1** (¥5,000)", "Currency differs (EUR / USD): €100.00 / $100.00"],
      "lacks": ["€100.00 / €100.00"]}),
    # Two currencies reconciled each on its own: USD agrees, EUR differs by 50.00.
    ("reconcile per currency", [("a.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,200.00,EUR\n"),
                                ("b.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,250.00,EUR\n")],
     "reconcile these", {"verified": False, "has": ["each currency is reconciled on its own", "€50.00"],
                         "lacks": ["350.00"]}),

    # -- footers, account balances, checks beside questions ---------------------
    # A trial balance kept credit-positive (closing = opening − debits +
    # credits), every account agreeing: 100.00 − 40.00 + 90.00 = 150.00;
    # 500.00 − 200.00 + 0.00 = 300.00; 80.00 − 80.00 + 20.00 = 20.00. Read
    # debit-positive, every line would be wrong.
    ("balances per account, credits positive", [("tb.csv", "Account,Name,Opening balance,Debit,Credit,Closing balance\n"
                                                           "2100,Trade creditors,100.00,40.00,90.00,150.00\n"
                                                           "2200,VAT liability,500.00,200.00,0.00,300.00\n"
                                                           "2300,Accruals,80.00,80.00,20.00,20.00\n")],
     "Check the trial balance", {"verified": True, "has": ["Opening balance − Debit + Credit on all 3 lines"],
                                 "lacks": ["Not verified"]}),
    # The same, one account wrong: 100.00 − 40.00 + 90.00 = 150.00 but 160.00
    # is stated; the other two agree.
    ("balances per account, credits positive, one wrong",
     [("tb.csv", "Account,Name,Opening balance,Debit,Credit,Closing balance\n"
                 "2100,Trade creditors,100.00,40.00,90.00,160.00\n2200,VAT liability,500.00,200.00,0.00,300.00\n"
                 "2300,Accruals,80.00,80.00,20.00,20.00\n")],
     "Check the trial balance", {"verified": False, "has": ["Opening balance − Debit + Credit gives 150.00"],
                                 "rows": [("tb.csv", 2)], "lacks": ["Row 3 of"]}),
    # An expense claim's footer: Total expenses 95.40 + 148.20 + 14.50 +
    # 12.00 = 270.10; less the company card line 148.20 (not the 12.00 paid
    # by the employee's own "Card"); reimbursable 270.10 − 148.20 = 121.90,
    # as stated. The deduction is the lines it names, the longest value first.
    ("footer deduction named by the lines", [("claim.csv", CLAIM_LINES + "04/06/2026,Taxi,12.00,Card\n"
                                                                         ",Total expenses,270.10,\n"
                                                                         ",Less paid by company card,-148.20,\n"
                                                                         ",Reimbursable to employee,121.90,\n")],
     "Check the claim's totals", {"verified": True, "calc": ("deduction", 148.2, 148.2, True),
                                  "has": ["£270.10", "£121.90", "whose Paid by is “Company card”"]}),
    # The same claim with a deduction that is not the card lines (150.00, not
    # 148.20): the reimbursable figure follows from it, the deduction does not.
    ("footer deduction that its lines do not bear out", [("claim.csv", CLAIM_LINES + ",Total expenses,258.10,\n"
                                                                                     ",Less paid by company card,-150.00,\n"
                                                                                     ",Reimbursable to employee,108.10,\n")],
     "Check the claim's totals", {"verified": False, "calc": ("deduction", 148.2, 150.0, False)}),
    # A German footer whose deduction is written unsigned and names no lines:
    # Summe 1.000,00 + 500,00 = 1.500,00; abzüglich Anzahlung 400,00 leaves
    # 1.100,00, but the sheet says 1.200,00. The deduction is said to be
    # taken as stated, not compared with the total as if it were a line.
    ("footer deduction naming no lines, wrong result", [("re.csv", "Pos;Leistung;Betrag (EUR)\n1;Beratung;1.000,00\n"
                                                                   "2;Schulung;500,00\n;Summe;1.500,00\n"
                                                                   ";Abzüglich Anzahlung;400,00\n;Zu zahlen;1.200,00\n")],
     "Prüfe die Summen", {"verified": False, "calc": ("total (row 6)", 1100.0, 1200.0, False),
                          "has": ["taken as stated", "Abzüglich Anzahlung"]}),
    # An invoice whose summary rows state rate, base and VAT: net 420.00 +
    # 54.00 at 13.5% = 474.00, VAT 63.99; 36.00 at 23% = 36.00, VAT 8.28;
    # total 510.00 + 63.99 + 8.28 = 582.27. The bases are not tax, and the
    # total adds the VAT, not the bases (that would give 1,020.00).
    ("invoice summary rows stating rate, base and tax",
     [("hotel.csv", "Description,Net (EUR),VAT rate,VAT (EUR)\nAccommodation,420.00,13.5%,56.70\n"
                    "Breakfast,54.00,13.5%,7.29\nWine,36.00,23%,8.28\n\nNet total,510.00,,\n"
                    "VAT at 13.5%,474.00,13.5%,63.99\nVAT at 23%,36.00,23%,8.28\nTotal due (EUR),582.27,,\n")],
     "Check this invoice", {"verified": True, "calc": ("total (row 9)", 582.27, 582.27, True),
                            "has": ["tax base stated on row 7", "€474.00", "€63.99"], "lacks": ["1,020.00"]}),
    # The same in German with the 19% tax mis-keyed: Zwischensumme 1.000,00
    # + 50,00 + 200,00 = 1.250,00; USt 19% on 1.200,00 is 228,00, not the
    # 238,00 stated; USt 7% on 50,00 is 3,50. The Gesamtbetrag 1.491,50 is
    # the subtotal with the taxes as stated, so the fault is the tax row's.
    ("invoice summary rows stating rate, base and tax, one tax wrong",
     [("rechnung.csv", "Leistung;Netto;USt-Satz;USt\nBeratung;1.000,00;19%;190,00\nBuch;50,00;7%;3,50\n"
                       "Schulung;200,00;19%;38,00\nZwischensumme;1.250,00;;\nUSt 19%;1.200,00;19%;238,00\n"
                       "USt 7%;50,00;7%;3,50\nGesamtbetrag;1.491,50;;\n")],
     "Prüfe die Rechnung", {"verified": False, "calc": ("tax (row 6)", 228.0, 238.0, False),
                            "has": ["tax base of Netto stated on row 6 of `rechnung.csv`, 1,200.00, agrees"]}),
    # A ledger detail of selected accounts, a total after each account and a
    # grand total: 4000 Dr 15.00 Cr 100.00 + 250.00 = 350.00; 5000 Dr 80.00
    # + 40.00 = 120.00, Cr 10.00; grand total Dr 15.00 + 120.00 = 135.00, Cr
    # 350.00 + 10.00 = 360.00. Each account's total covers its own lines
    # (not a running sum of everything above it), and selected accounts
    # need not balance, so all agree.
    ("ledger detail with account totals and a grand total",
     [("gl.csv", "Date,Journal,Account,Description,Debit,Credit\n05/01/2026,SJ-1,4000,Invoice 7710,,100.00\n"
                 "11/02/2026,SJ-2,4000,Credit note CN-88,15.00,\n18/02/2026,SJ-3,4000,Invoice 7714,,250.00\n"
                 ",,4000,Total 4000 Sales,15.00,350.00\n07/01/2026,PJ-1,5000,Harvest inv 44120,80.00,\n"
                 "20/02/2026,PJ-2,5000,Harvest credit 44187C,,10.00\n02/03/2026,PJ-3,5000,Harvest inv 44240,40.00,\n"
                 ",,5000,Total 5000 Cost of sales,120.00,10.00\n,,,Grand total,135.00,360.00\n")],
     "Check the account totals and the grand total",
     {"verified": True, "calc": ("Debit total (row 9)", 120.0, 120.0, True), "lacks": ["do not balance"]}),
    # The same in German with Zwischensumme per account and Summe at the
    # foot, one account's Soll mis-added: 6200 Soll 78,42 + 346,00 = 424,42
    # but 434,42 is stated; 7100 Soll 18,50 + 42,37 = 60,87, Haben 5,00;
    # Summe Soll 424,42 + 60,87 = 485,29 and Haben 5,00 as stated.
    ("ledger detail with account subtotals, one wrong",
     [("konten.csv", "Datum;Beleg;Konto;Text;Soll;Haben\n08.01.2026;KB-1;6200;Tanken;78,42;\n"
                     "19.01.2026;KB-2;6200;Werkstatt;346,00;\n;;6200;Zwischensumme;434,42;0,00\n"
                     "31.01.2026;KB-3;7100;Kontogebühr;18,50;\n15.02.2026;KB-5;7100;Erstattung;;5,00\n"
                     "28.02.2026;KB-4;7100;Kartengebühr;42,37;\n"
                     ";;7100;Zwischensumme;60,87;5,00\n;;;Summe;485,29;5,00\n")],
     "Prüfe die Summen", {"verified": False, "calc": ("subtotal (row 4)", 424.42, 434.42, False),
                          "has": ["Soll total stated on row 9 of `konten.csv`, 485.29, agrees"],
                          "lacks": ["do not balance"]}),
    # A processor's balance export asked to match its payout, with no
    # second document: net 116.22 + 62.33 − 45.00 + 241.48 = 375.03, the
    # payout's 375.03 (written −375.03). The export reconciles within itself.
    ("payout matched within its export", [("balance.csv", "id,created (UTC),type,description,amount,fee,net,currency\n"
                                                          "ch_1,2026-07-01 14:22:05,charge,Order #5521,120.00,3.78,116.22,usd\n"
                                                          "ch_2,2026-07-01 16:40:51,charge,Order #5522,64.50,2.17,62.33,usd\n"
                                                          "re_3,2026-07-02 11:15:40,refund,Refund for Order #5519,-45.00,0.00,-45.00,usd\n"
                                                          "ch_4,2026-07-02 09:03:17,charge,Order #5523,249.00,7.52,241.48,usd\n"
                                                          "po_5,2026-07-04 00:00:00,payout,STRIPE PAYOUT,-375.03,0.00,-375.03,usd\n")],
     "Does the payout match the net of the transactions?",
     {"verified": True, "calc": ("payout", 375.03, 375.03, True), "lacks": ["needs two documents"]}),
    # Two payouts in German, the second wrong: Netto 97,00 + 48,50 = 145,50
    # paid out as stated; then 194,00 − 20,00 = 174,00 but 184,00 is paid
    # out. The 29,10 after the last payout is not yet paid out.
    ("payouts in batches, one wrong", [("umsaetze.csv", UMSAETZE + "04.07.2026;Auszahlung;Auszahlung an Bank;"
                                                                  "-184,00;0,00;-184,00\n"
                                                                  "05.07.2026;Zahlung;Bestellung 4;30,00;0,90;29,10\n")],
     "Prüfe die Auszahlungen", {"verified": False, "calc": ("payout (row 7)", 174.0, 184.0, False),
                                   "has": ["145.50, matches the net of the 2 lines"]}),
    # A check asked beside a question the grammar cannot read: the check's
    # figures still stand (4 × 2.50 = 10.00, stated 12.00).
    ("check kept beside a question not understood", [("stock.csv", "SKU,Qty,Unit cost,Value\nA-1,4,2.50,12.00\n"
                                                                   "B-2,2,5.00,10.00\n")],
     "Check the extensions and tell me the zorblat value", {"verified": False, "has": ["4 × 2.50 = 10.00"],
                                                           "lacks": ["No stated total was available"]}),
    # The largest or smallest line of a ledger is ranked on the side its
    # lines sit on. Sales in February: credits 1,460.25, 7,030.00, 2,295.80
    # and the credit note 415.00 (a debit, no sale): largest 7,030.00 (row
    # 5), smallest 1,460.25 (row 3); debit − credit would give −1,460.25 and
    # −7,030.00. Cost of sales in February: debits 2,755.60, 912.35, 418.90
    # and a 140.00 credit: largest 2,755.60 (row 8). German Erlöse in
    # February: Haben 1.200,00, 4.850,00, 2.300,00, the Gutschrift 150,00 in
    # Soll: largest 4.850,00 (row 4).
    ("largest sale is the largest credit", [("gl.csv", GL_SALES)], "What was the largest sales invoice in February?",
     {"verified": False, "has": ["largest Credit is **7,030.00**"], "lacks": ["-1,460.25", "415.00**"],
      "rows": [("gl.csv", 5)]}),
    ("smallest sale is the smallest credit", [("gl.csv", GL_SALES)], "What was the smallest sale in February?",
     {"verified": False, "has": ["smallest Credit is **1,460.25**"], "lacks": ["-7,030.00"], "rows": [("gl.csv", 3)]}),
    ("largest cost is the largest debit", [("gl.csv", GL_SALES)],
     "What was the largest cost of sales line in February?",
     {"verified": False, "has": ["largest Debit is **2,755.60**"], "rows": [("gl.csv", 8)]}),
    ("largest revenue in a German account", [("konto.csv", ERLOESE)], "Largest Erlöse in February",
     {"verified": False, "has": ["largest Haben is **4,850.00**"], "lacks": ["-1,200.00"], "rows": [("konto.csv", 4)]}),
    # A ledger whose lines run both ways is ranked on debit − credit as before:
    # 3,120.75 (row 12) is the largest.
    ("largest entry of a ledger with both sides", [("gl.csv", GL_SALES)], "What was the largest entry?",
     {"verified": False, "has": ["largest Debit − Credit is **3,120.75**"]}),
    # Net sales: the credits less the debits of the sales lines. February:
    # 1,460.25 + 7,030.00 + 2,295.80 − 415.00 = 10,371.05. Net cost of sales:
    # 2,755.60 + 912.35 + 418.90 − 140.00 = 3,946.85. German: 1.200,00 +
    # 4.850,00 + 2.300,00 − 150,00 = 8.200,00.
    ("net sales are credits less debits", [("gl.csv", GL_SALES)], "What were net sales in February?",
     {"verified": False, "has": ["total Credit − Debit", "is **10,371.05**"], "lacks": ["-10,371.05"]}),
    ("net cost of sales are debits less credits", [("gl.csv", GL_SALES)], "Net cost of sales in February",
     {"verified": False, "has": ["total Debit − Credit", "is **3,946.85**"]}),
    ("net sales of a German account", [("konto.csv", ERLOESE)], "What were net sales in February?",
     {"verified": False, "has": ["total Haben − Soll", "is **8,200.00**"], "lacks": ["-8,200.00"]}),
    # A bare "$" in a peso document: Vigente 2,320.00 + 580.00 = 2,900.00 in
    # MXN by the Moneda column; the same by a title naming the peso; with
    # both currencies in one column, each row's own: MXN 1,000.00 + 200.00 =
    # 1,200.00 and USD 50.00, never added together.
    ("peso named by the currency column", [("cfdi.csv", CFDI_MONEDA)], "Total of the vigente invoices",
     {"verified": False, "has": ["**MXN 2,900.00**"], "lacks": ["$2,900.00"]}),
    ("peso named by the title", [("ventas.csv", VENTAS_PESOS)], "Total importe",
     {"verified": False, "has": ["**MXN 2,900.00**"], "lacks": ["$2,900.00"]}),
    ("peso and dollar rows in one column", [("mixed.csv", DOLLARS_AND_PESOS)], "Total amount",
     {"verified": False, "has": ["MXN 1,200.00 + $50.00"], "lacks": ["1,250.00"]}),
    # A year written once serves both ends of a range. HST from January to
    # March 2026: 442.00 (INV-2) + 256.82 (INV-3) = 698.82; INV-5 of April
    # is out. From January 2026 to March, the subtotals 1,250.00 + 3,400.00
    # + 1,975.50 + 730.00 = 7,355.50. Across the year end, from December
    # (2025) to February 2026: S-101 … S-105, 4,200.00 + 6,100.00 +
    # 10,000.00 + 12,500.00 + 3,400.00 = 36,200.00. The German register
    # between January and February 2026: 1.250,00 + 3.400,50 + 10.000,00 +
    # 12.000,00 = 26.650,50.
    ("year of a range's far end", [("sales.csv", SALES_CA)], "HST total from January to March 2026",
     {"verified": False, "has": ["from January 2026", "until March 2026", "**CAD 698.82**"], "lacks": ["no year"]}),
    ("year of a range's near end", [("sales.csv", SALES_CA)], "Total subtotal from January 2026 to March",
     {"verified": False, "has": ["until March 2026", "**CAD 7,355.50**"]}),
    ("range across the year end", [("aging.csv", AGING)], "Total amount from December to February 2026",
     {"verified": False, "has": ["from December 2025", "**£36,200.00**"]}),
    ("range between months in a German register", [("rechnungen.csv", GERMAN)],
     "Total between January and February 2026", {"verified": False, "has": ["**26,650.50**"], "lacks": ["no year"]}),
    # "The full year", "the half year" of a table with its periods as
    # columns: the period columns that make it up, each month once, added
    # (not a stated Total column). Half year by region: West 51,230 +
    # 48,760 + 54,980 + 56,315 + 53,870 + 58,440 = 323,595; North 42,150 +
    # 38,920 + 45,300 + 47,815 + 44,260 + 49,005 = 267,450. Full-year
    # budget by quarters: Rent 4 × 36.000,00 = 144.000,00 > Travel
    # 8.500,00 + 12.000,00 + 6.200,00 + 9.800,00 = 36.500,00. Half a year
    # of columns is not a full year; a register with a date column must
    # name its year.
    ("half year of month columns", [("pivot.csv", PIVOT)], "Top 2 regions by sales for the half year",
     {"verified": False, "has": ["Jan + Feb + Mar + Apr + May + Jun", "West: $323,595.00", "North: $267,450.00"],
      "lacks": ["South: $"]}),
    ("full year of quarter columns", [("budget.csv", BUDGET_Q)], "Top cost line by full-year budget",
     {"verified": False, "has": ["largest Q1 + Q2 + Q3 + Q4 is **€144,000.00**"], "rows": [("budget.csv", 4)]}),
    ("full year of one line", [("budget.csv", BUDGET_Q)], "Full year budget for Travel",
     {"verified": False, "has": ["**€36,500.00**"]}),
    ("full year of half a year's columns", [("pivot.csv", PIVOT)], "Total sales for the full year",
     {"has": ["could not apply “full year”"], "lacks": ["792,725.00**", "$591,045.00**"]}),
    ("full year of a dated register", [("sales.csv", SALES_CA)], "Total HST for the whole year",
     {"has": ["could not apply “whole year” (name the year"], "lacks": ["**CAD"]}),
    # A value written with "&" asked with "and". Plant & machinery: FA-1
    # 75,733.00 + FA-3 27,560.00 = 103,293.00 (Furniture & fittings and the
    # vehicles out); Rent & rates in Q2: 36.500,00.
    ("ampersand asked as and", [("assets.csv", "Asset,Class,Cost (AUD),Net book value (AUD)\n"
                                                "FA-1,Plant & machinery,90000.00,75733.00\n"
                                                "FA-2,Motor vehicles,42000.00,30100.00\n"
                                                "FA-3,Plant & machinery,31000.00,27560.00\n"
                                                "FA-4,Furniture & fittings,8000.00,5200.00\n")],
     "What is the net book value of plant and machinery?",
     {"verified": False, "has": ["Class is Plant & machinery", "**AUD 103,293.00**"], "lacks": ["could not"]}),
    ("ampersand asked as and in a Dutch budget",
     [("begroting.csv", "Budget FY2027 - EUR\nCost line;Q1;Q2\nRent & rates;36.000,00;36.500,00\n"
                        "Travel;8.500,00;12.000,00\n")],
     "What is the Q2 budget for rent and rates?",
     {"verified": False, "has": ["**€36,500.00**"], "lacks": ["could not"]}),
    # A verb asked of a line the document names with its noun: "topped up",
    # "top up" for "Top-up …", "charged back" for "Charge-back …". Petty cash
    # in April: the one top-up, 150.00 (the float is a balance). The card in
    # May: 500.00 + 250.00 = 750.00 (June's 400.00 out). Charge-backs:
    # −45.00 − 60.00 = −105.00.
    ("past tense of a hyphenated line", [("petty.csv", PETTY)], "How much was topped up in April?",
     {"verified": False, "has": ["Details is Top-up - cheque 100412", "**£150.00"], "lacks": ["could not"]}),
    ("infinitive of a hyphenated line", [("prepaid.csv", PREPAID)], "How much did we top up in May?",
     {"verified": False, "has": ["Description is Top-up via SEPA transfer", "**€750.00**"], "lacks": ["could not"]}),
    ("past tense on a processor's export", [("disputes.csv", "Date,Order,Type,Amount (USD)\n"
                                                              "2026-07-01,#5511,Sale,120.00\n"
                                                              "2026-07-03,#5512,Sale,80.00\n"
                                                              "2026-07-09,#5498,Charge-back - card dispute,-45.00\n"
                                                              "2026-07-15,#5501,Charge-back - fraud,-60.00\n")],
     "How much was charged back?", {"verified": False, "has": ["**-$105.00**"], "lacks": ["could not"]}),
    # "How much more (less) … in one period than in another", the periods
    # being columns: Travel Q2 12.000,00 − Q1 8.500,00 = 3.500,00; less in Q3
    # than Q2: 12.000,00 − 6.200,00 = 5.800,00; West June 58,440 − January
    # 51,230 = 7,210. A register with a date column is refused, not answered
    # as the two months' HST added (442.00 + 256.82 = 698.82).
    ("how much more in one quarter than another", [("budget.csv", BUDGET_Q)],
     "How much more is budgeted for Travel in Q2 than in Q1?",
     {"verified": False, "has": ["total of Q2 − Q1 where Cost line is Travel", "**€3,500.00**"]}),
    ("how much less in one quarter than another", [("budget.csv", BUDGET_Q)],
     "How much less was budgeted for Travel in Q3 than in Q2?",
     {"verified": False, "has": ["total of Q2 − Q3", "**€5,800.00**"]}),
    ("how much more in one month column than another", [("pivot.csv", PIVOT)],
     "How much more did West sell in June than in January?",
     {"verified": False, "has": ["total of Jun − Jan where Region is West", "**$7,210.00**"]}),
    ("how much more of a dated register", [("sales.csv", SALES_CA)], "How much more HST in February than in January?",
     {"has": ["could not apply “how much more … than …”"], "lacks": ["**CAD"]}),
    # "Including VAT" where no column holds gross amounts: the net column and
    # its tax column added line by line. Room 420.00 + 56.70 = 476.70; the
    # Polish invoices 12 400,00 + 860,00 + 1 420,00 = 14 680,00 net and
    # 2 852,00 + 68,80 + 113,60 = 3 034,40 VAT: 17 714,40.
    ("gross as net plus its tax column", [("hotel.csv", HOTEL_LINES)], "How much is the room including VAT?",
     {"verified": False, "has": ["total of Net (EUR) + VAT (EUR) where Item is Room", "**€476.70**"]}),
    ("gross as net plus its tax column in Polish", [("faktury.csv", STAWKI)], "Total including VAT",
     {"verified": False, "has": ["Netto (PLN) + VAT (PLN)", "**PLN 17,714.40**"]}),
    # "At the end of" / "at the start of" a month on a schedule with opening
    # and closing balance columns: the one the words name, on that month's
    # row. March closes at 7,163.05 (row 4); February opens at 9,060.00 (row
    # 3). A month the schedule has no row for is not answered as 0.00.
    ("balance at the end of a month", [("loan.csv", LOAN)], "What is the loan balance at the end of March?",
     {"verified": False, "has": ["total of Closing balance where Month is Mar 2026", "**7,163.05**"],
      "lacks": ["8,114.36**"], "rows": [("loan.csv", 4)]}),
    ("balance at the start of a month", [("loan.csv", LOAN)], "What was the balance at the start of February?",
     {"verified": False, "has": ["total of Opening balance where Month is Feb 2026", "**9,060.00**"],
      "rows": [("loan.csv", 3)]}),
    ("month a schedule has no row for", [("loan.csv", LOAN)], "What is the balance at the end of June?",
     {"has": ["could not apply “June” (no row of the table is for it)"], "lacks": ["**0.00**", "(none)"]}),
    # A Spanish ledger writes 0,00 on the empty side: the lines of February
    # are three Haber (2.450,00, 980,00, 5.120,00) and one Abono in Debe
    # (300,00), so its smallest line is 980,00 (row 4), not a 0,00 of the
    # other side.
    ("smallest line where the empty side reads 0,00",
     [("mayor.csv", "Fecha;Asiento;Cuenta;Concepto;Debe;Haber\n"
                    "03/02/2026;112;700 Ventas;Factura F-201 Ruiz SL;0,00;2.450,00\n"
                    "09/02/2026;118;700 Ventas;Abono A-12 Ruiz SL;300,00;0,00\n"
                    "16/02/2026;121;700 Ventas;Factura F-202 Gómez SA;0,00;980,00\n"
                    "24/02/2026;127;700 Ventas;Factura F-203 Lora SL;0,00;5.120,00\n")],
     "What was the smallest line in February?",
     {"verified": False, "has": ["smallest Haber is **980.00**"], "lacks": ["**0.00**"], "rows": [("mayor.csv", 4)]}),
    # "Than" before both periods leaves which is taken from which unread:
    # refused, not answered as Q1 − Q2 (−3.500,00).
    ("how much more with the periods after than", [("budget.csv", BUDGET_Q)],
     "How much more than in Q1 is budgeted for Travel in Q2?",
     {"has": ["could not apply “how much more … than …”"], "lacks": ["3,500.00"]}),
    # Out of stock: nothing on hand in the one column counting it. The
    # valuation's HC-100 (0 on hand) is the one SKU of four ("SKUs" is the
    # SKU column's plural); the German Lager has A-200 and A-300 at 0.
    ("out of stock by the quantity on hand", [("stock.csv", "SKU,Warehouse,Qty on hand,Unit cost,Extended value\n"
                                                            "BR-1,Dallas,\"1,250\",2.36,\"2,950.00\"\n"
                                                            "HC-100,Memphis,0,15.90,0.00\n"
                                                            "GS-200,Dallas,85,18.40,\"1,564.00\"\n"
                                                            "VL-050,Memphis,420,9.85,\"4,137.00\"\n")],
     "How many SKUs are out of stock?",
     {"verified": False, "has": ["**1 row** match", "Qty on hand ≤ 0"], "lacks": ["could not"]}),
    ("out of stock in a German stock list", [("lager.csv", "Artikelnr;Bezeichnung;Lagerort;Bestand;Wert (EUR)\n"
                                                           "A-100;Schraube M6;Halle 1;1.200;96,00\n"
                                                           "A-200;Mutter M6;Halle 1;0;0,00\n"
                                                           "A-300;Dübel 8mm;Halle 2;0;0,00\n"
                                                           "A-400;Winkel 40mm;Halle 2;35;66,50\n")],
     "How many items are out of stock?", {"verified": False, "has": ["**2 rows** match", "Bestand ≤ 0"]}),
    # A payee named by capitalised words inside the lines' text: Revenue
    # Commissioners, VAT 3,412.00 + PAYE 1,874.16 = 5,286.16 paid out; the
    # Finanzamt Köln-Mitte 4.210,00 + 3.980,50 = 8.190,50 (April alone
    # 3.980,50). A payee no line names is refused.
    ("payee inside an Irish statement's text", [("statement.csv", STATEMENT_IE)],
     "How much did we pay to the Revenue Commissioners?",
     {"verified": False, "has": ["SEPA transfer Revenue Commissioners VAT or SEPA transfer Revenue Commissioners PAYE",
                                 "**5,286.16**"], "lacks": ["184.62"]}),
    ("payee inside a German statement's text", [("umsaetze.csv", UMSAETZE_FA)],
     "Total paid to Finanzamt Köln-Mitte in April", {"verified": False, "has": ["**-€3,980.50**"]}),
    ("payee no line names", [("umsaetze.csv", UMSAETZE_FA)], "Total paid to Finanzamt Bonn",
     {"has": ["could not find “Bonn”"], "lacks": ["**-€"]}),
    # A total of the boxes about what is asked, though another box's label
    # says "Total": G10 8,800.00 + G11 71,500.00 = 80,300.00 (G1 "Total
    # sales (including any GST)" shares "total", "including" and "GST" but
    # is no purchase). "Total sales" is still G1 alone, 148,500.00, not G1 +
    # G2 + G3.
    ("total of the boxes about it beside a Total box", [("bas.csv", "Label,Description,Amount\n"
                                                                   "G1,Total sales (including any GST),148500.00\n"
                                                                   "G2,Export sales,12000.00\n"
                                                                   "G3,Other GST-free sales,4300.00\n"
                                                                   "G10,Capital purchases (including any GST),8800.00\n"
                                                                   "G11,Non-capital purchases (including any GST),"
                                                                   "71500.00\n")],
     "What were total purchases including GST?",
     {"has": ["Label G10 + Label G11", "80,300.00**"], "lacks": ["148,500.00**", "could not tell"]}),
    ("the Total box named by its words", [("bas.csv", BAS)], "What were total sales?",
     {"has": ["Label G1 of `bas.csv`", "148,500.00**"], "lacks": ["164,800.00", "could not tell"]}),
    # "Gross" / "before fees" on a processor's export of amount, fee and net:
    # the amount column, not the net. Charges 120.00 + 64.50 + 310.00 =
    # 494.50 (net 479.26); the refund and the payout are no charges. The
    # German export's Zahlungen 100,00 + 50,00 + 200,00 = 350,00 (Netto
    # 339,50). "Gross sales" names no line: refused, not the whole file.
    ("gross before fees and refunds", [("balance.csv", "id,created (UTC),type,description,amount,fee,net,currency\n"
                                                       "ch_1,2026-07-01 14:22:05,charge,Order #5521,120.00,3.78,116.22,usd\n"
                                                       "ch_2,2026-07-01 16:40:51,charge,Order #5522,64.50,2.17,62.33,usd\n"
                                                       "re_3,2026-07-02 11:15:40,refund,Refund for Order #5519,-45.00,"
                                                       "0.00,-45.00,usd\n"
                                                       "ch_4,2026-07-03 12:12:12,charge,Order #5525,310.00,9.29,300.71,usd\n"
                                                       "po_5,2026-07-04 00:00:00,payout,STRIPE PAYOUT,-449.26,0.00,"
                                                       "-449.26,usd\n")],
     "What were gross charges before fees and refunds?",
     {"verified": False, "has": ["total of amount where type is charge", "**$494.50**"], "lacks": ["479.26"]}),
    ("before fees in a German export", [("umsaetze.csv", UMSAETZE)],
     "Total Zahlung before fees", {"verified": False, "has": ["total of Betrag where Typ is Zahlung", "**350.00**"],
                                   "lacks": ["339.50"]}),
    ("gross naming no line", [("balance.csv", "id,type,amount,fee,net\nch_1,charge,120.00,3.78,116.22\n"
                                              "po_2,payout,-116.22,0.00,-116.22\n")], "Gross sales",
     {"has": ["could not find “Gross”"], "lacks": ["**$", "**3.78"]}),
    # "Before refunds" leaves the refund lines out: sales 80.00 + 45.00 +
    # 120.00 = 245.00 (with the refund, 165.00). Two amount columns beside
    # the fee (the charge in two currencies) leave "before fees" unread.
    ("before refunds leaves them out", [("orders.csv", "Order,Kind,Amount,Fee,Net\n#1001,sale,80.00,2.62,77.38\n"
                                                      "#1002,sale,45.00,1.61,43.39\n#1001,refund,-80.00,0.00,-80.00\n"
                                                      "#1003,sale,120.00,3.78,116.22\n")],
     "Total amount before fees and refunds",
     {"verified": False, "has": ["Kind is not refund", "**245.00**"], "lacks": ["165.00**"]}),
    ("before fees with two amounts to take them from", [("fx.csv", "Order,Kind,Amount (EUR),Amount (USD),Fee (USD)\n"
                                                                  "#1,sale,100.00,108.00,3.40\n#2,sale,50.00,54.00,1.87\n")],
     "Total sales before fees", {"has": ["could not apply “before fees”"], "lacks": ["**$", "**€"]}),
    # The pounds the card charged, never the foreign amounts: 482.27 − 94.87 = 387.40 (in dollars 610.00 −
    # 120.00 = 490.00, which is no pounds figure).
    ("the account's own amount beside a foreign one", [("card.csv", CARD_GBP)],
     "How much did we spend with Delta, net of refunds?",
     {"verified": False, "has": ["total of Amount (GBP)", "**£387.40**"], "lacks": ["490.00", "$"]}),
    # Charged in a foreign currency: the three lines that fill it (the hotel, the flight and its refund).
    ("a count of the lines that fill a column", [("card.csv", CARD_GBP)],
     "How many transactions were charged in a foreign currency?",
     {"has": ["**3 rows**", "Foreign amount is given"], "lacks": ["6 rows"]}),
    # Chargeable hours for Koala Freight: 7.5 + 3.25 = 10.75 (2 rows, not a count of them).
    ("hours kept by a yes/no column", [("timesheet.csv", TIMESHEET_AU)],
     "How many chargeable hours did we record for Koala Freight?",
     {"has": ["Chargeable is Yes", "**10.75**"], "lacks": ["**2 rows**"]}),
    # Time not charged: 1.0 + 2.5 = 3.5 hours; the values of those lines (630.00) are not time.
    ("time is hours, not-chargeable the no lines", [("timesheet.csv", TIMESHEET_AU)],
     "How much time was non-chargeable?", {"has": ["total of Hrs where Chargeable is No", "**3.5**"],
                                          "lacks": ["630.00", "3,792.50"]}),
    # J. Nguyen 7.5 + 1.0 + 2.5 = 11.0 hours against P. Walsh 3.25 + 4.0 = 7.25.
    ("whose hours are most", [("timesheet.csv", TIMESHEET_AU)], "Which staff member logged the most hours?",
     {"has": ["J. Nguyen: 11"], "lacks": ["could not find"]}),
    # Employer NI 333.96 + 278.76 + 458.16 = 1,070.88 and pension 96.00 + 84.00 + 123.00 = 303.00:
    # 1,373.88 (= total employer cost 11,473.88 − gross 10,100.00); the total column is no contribution.
    ("contributions are the employer's columns but their total", [("payroll.csv", PAYROLL_UK)],
     "Total employer contributions",
     {"has": ["total of Employer NI + Employer pension", "**1,373.88**"], "lacks": ["11,473.88**"]}),
    # Pensions, both sides: employee 160.00 + 140.00 + 205.00 = 505.00 and employer 96.00 + 84.00 +
    # 123.00 = 303.00: 808.00 (not employee pension + employer NI).
    ("contributions of one kind from both sides", [("payroll.csv", PAYROLL_UK)],
     "total pension contributions, employer and employee",
     {"has": ["total of Employer pension + Employee pension", "**808.00**"], "lacks": ["could not"]}),
    ("the one column of contributions named", [("payroll.csv", PAYROLL_UK)], "total employer pension contributions",
     {"has": ["total of Employer pension", "**303.00**"], "lacks": ["could not"]}),
    # Deducted from pay: the employee's NI of Sales, 189.60 + 157.60 = 347.20 (the employer's is 612.72).
    ("deducted is the employee's side", [("payroll.csv", PAYROLL_UK)], "How much NI was deducted from Sales staff?",
     {"has": ["total of Employee NI where Team is Sales", "**347.20**"], "lacks": ["612.72"]}),
    # Past 90 days: BF-288 (91-120), DP-12 (121 and over), DP-19 (91-120) = 3; CS-77 is 61-90.
    ("an aging's last bucket written 'and over'", [("aged.csv", AGING_121)],
     "How many invoices are more than 90 days past due?",
     {"has": ["**3 rows**", "91-120 + 121 and over"], "lacks": ["could not"]}),
    # The cheques are the lines under their heading: 004518 and 004521 = 2 (not the heading, its
    # total or the balances).
    ("lines under a section's heading", [("bankrec.csv", BANK_REC_UK)], "How many cheques are still uncleared?",
     {"has": ["**2 rows**", "under “Less: uncleared cheques”"], "lacks": ["could not"]}),
    # Deposits in transit over £1,000: LOD-771 2,150.00 only (LOD-772 is 640.25; the balances are no deposits).
    ("a section and a threshold", [("bankrec.csv", BANK_REC_UK)], "Which deposits in transit are over £1,000?",
     {"has": ["1 row of", "totalling £2,150.00"], "lacks": ["could not"], "rows": [("bankrec.csv", 5)]}),
    # Before VAT the invoice is its lines: 1,200.00 + 350.00 = 1,550.00 (= Zwischensumme), not the
    # 1,844.50 it states with its tax; asked plainly, the total is the one it states.
    ("before tax of an invoice stating its tax on a row", [("rechnung.csv", RECHNUNG_DE)], "What is the total before VAT?",
     {"has": ["**€1,550.00**", "before the tax stated below them"], "lacks": ["1,844.50**", "could not"]}),
    ("the same invoice's total", [("rechnung.csv", RECHNUNG_DE)], "What is the total?",
     {"has": ["**€1,844.50**"], "lacks": ["1,550.00**"]}),
    # The units line names the euro: Utrecht 12,400.00 + 11,950.00 = €24,350.00; the customers are a
    # count, 1,210 + 1,180 = 2,390, no money.
    ("a header's line of units", [("vestigingen.csv", VESTIGINGEN)], "Total sales excluding VAT for Utrecht",
     {"has": ["**€24,350.00**"], "lacks": ["could not"]}),
    ("a count named by its unit", [("vestigingen.csv", VESTIGINGEN)], "How many customers did Utrecht have in total?",
     {"has": ["**2,390**"], "lacks": ["€2,390", "could not"]}),
    # Zero-rated sales including exempt sales: box 2 6,400.00 + box 3 2,100.00 = 8,500.00.
    ("a box and the box it includes", [("return.csv", "Box,Description,Amount\n1,Standard-rated sales,85000.00\n"
                                                   "2,Zero-rated sales,6400.00\n3,Exempt sales,2100.00\n"
                                                   "4,Output tax,17000.00\n")],
     "What were our zero-rated sales including exempt sales?",
     {"has": ["**8,500.00**", "Box 2 + Box 3"], "lacks": ["could not"]}),
    # Unpaid where the paid column says Nein: R-102 800.00 + R-103 450.00 = 1,250.00 (not all 2,450.00).
    ("owed read from a yes/no paid column", [("rechnungen.csv", RECHNUNGEN_BEZAHLT)], "How much is still unpaid?",
     {"has": ["Bezahlt is Nein", "**1,250.00**"], "lacks": ["2,450.00**"]}),
    # The losses: S-2 (1,775.00) + S-3 (410.00) = −2,185.00; the biggest S-2's; the gains 2,250 + 580 = 2,830.
    ("the losses of a profit/(loss) column", [("sales.csv", SHARE_SALES)], "Total losses on the sales we made",
     {"has": ["Profit/(Loss) < 0", "**-2,185.00**"], "lacks": ["645.00"]}),
    ("the biggest loss is the lowest figure", [("sales.csv", SHARE_SALES)], "What was the biggest loss?",
     {"has": ["**-1,775.00**", "S-2"], "lacks": ["410.00**", "2,250.00**"]}),
    ("the gains of it", [("sales.csv", SHARE_SALES)], "Total gains", {"has": ["**2,830.00**"], "lacks": ["645.00"]}),
    # "Which sale" names the Sale column's rows; what is ranked is the loss: S-2's −1,775.00, not the
    # largest proceeds (12,400.00).
    ("the biggest loss after a word naming another column", [("sales.csv", SHARE_SALES)],
     "Which proceeds had the biggest loss?", {"has": ["**-1,775.00**"], "lacks": ["12,400.00**", "410.00**"]}),
    # The biggest variance either way: Travel's −3,450.00, further from nought than Training's 2,400.00.
    ("the biggest variance by size", [("budget.csv", BUDGET_VARIANCE)], "What is the biggest variance?",
     {"has": ["-3,450.00", "by size"], "lacks": ["**2,400.00**"]}),
    # "by" groups; it does not name "Approved by": 0.00, −3,450.00, 2,400.00 and −800.00 per cost centre.
    ("a word like 'by' is no column's name", [("budget.csv", BUDGET_VARIANCE)], "Total variance by cost centre",
     {"has": ["per Cost centre", "Travel: -3,450.00"], "lacks": ["per Approved by"]}),
    # Lines in euro: Hamburg Logistik and Baltic Timber = 2.
    ("a currency's code before what is counted", [("valuta.csv", VALUTAKONTO)], "How many EUR payments were there?",
     {"has": ["**2 rows**", "Currency is EUR"], "lacks": ["could not"]}),
    # The fees the FX lines cost: 35.00 + 42.50 = 77.50 (the rates are no figure to add).
    ("a rate's word before the figure's", [("valuta.csv", VALUTAKONTO)], "total FX fees",
     {"has": ["total of Fee SEK", "**SEK 77.50**"], "lacks": ["could not"]}),
    # Balances per supplier: 401100 −1,250 + 1,250 = 0; 401200 −3,480.00; 401300 −760 − 2,100 = −2,860.00.
    # The largest owed is 401200's 3,480.00, not the nought of the one paid up.
    ("the largest of balances written below nought", [("grand_livre.csv", GRAND_LIVRE)],
     "Which supplier has the largest balance?",
     {"has": ["401200: -3,480.00", "ranked by their size"], "lacks": ["401100:"]}),
    # "Gross" and "net" where the headers say "incl." and "excl.": Acme 120.00 + 96.00 = 216.00;
    # all before tax 100.00 + 50.00 + 80.00 = 230.00.
    ("gross names the amounts with their tax", [("ventes.csv", INVOICES_INCL)], "What is the gross total for Acme?",
     {"has": ["total of Amount incl. VAT where Customer is Acme", "**216.00**"], "lacks": ["could not"]}),
    ("net names the amounts before tax", [("ventes.csv", INVOICES_INCL)], "net total",
     {"has": ["total of Amount excl. VAT", "**230.00**"], "lacks": ["could not"]}),
    # Yen written after the figure, as Japanese registers do: 12,400円 +
    # 1,050円 = 13,450 yen for Tanaka (no decimals).
    ("yen after the figure", [("keihi.csv", JP_EXPENSES)], "Total for Tanaka",
     {"has": ["**¥13,450**", "Staff is Tanaka"], "question": (13450.0, 2)}),
    # "at the 10% rate" names the rates' column for the filter; the figure
    # is the one "ex GST" names: 1,000.00 + 400.00 = 1,400.00 (not the
    # gross 1,540.00, nor a total of rates).
    ("a rate named with its figure", [("gst.csv", GST_INVOICES)], "How much did we invoice at the 10% rate, ex GST?",
     {"has": ["**1,400.00**", "GST rate is 10%"], "lacks": ["1,540.00", "percentages do not add up"]}),
    ("the rate named before its figure", [("gst.csv", GST_INVOICES)], "Total ex GST where the GST rate is 10%",
     {"has": ["**1,400.00**"], "lacks": ["1,540.00"]}),
    # Only the rates' column is named; "excluding GST" says which figure.
    ("a rate named and the figure by its basis", [("gst.csv", GST_INVOICES)],
     "What did we sell at the 10% rate, excluding GST?",
     {"has": ["**1,400.00**"], "lacks": ["1,540.00", "percentages do not add up"]}),
    # A ledger export under a format record, each unsigned amount marked D
    # or C: account 6100's balance is 100.00 − 40.00 = 60.00; its debits
    # are 100.00 + 250.00 = 350.00; a plain total over both sides is
    # neither (140.00 would add a refund to a cost) and is not given.
    ("a balance from debit and credit marks", [("gl_export.csv", MARKED_GL)], "What is the balance of account 6100?",
     {"has": ["**€60.00**", "debits less credits"], "lacks": ["140.00"], "question": (60.0, 2)}),
    ("the debits of a marked ledger", [("gl_export.csv", MARKED_GL)], "Total debits",
     {"has": ["**€350.00**", "D/C is D"], "question": (350.0, 2)}),
    ("a total over both sides of a marked ledger", [("gl_export.csv", MARKED_GL)], "Total of account 6100",
     {"has": ["both sides"], "lacks": ["**€140.00**", "**€60.00**"]}),
    ("the format record is no line", [("gl_export.csv", MARKED_GL)], "How many lines are there?",
     {"has": ["**3 rows**"]}),
    # The same marks on a bank export, whose account column holds the
    # bank account's own long number: money out (D) and in (C), so the
    # account's movement is 2,500.00 − 45.20 − 1,200.00 = 1,254.80.
    ("debit and credit marks on a bank export", [("bank_dc.csv", "Date,Account,Payee,Amount,D/C\n"
                                                               "2026-05-02,41829364,Grocer,45.20,D\n"
                                                               "2026-05-03,41829364,Salary,2500.00,C\n"
                                                               "2026-05-09,41829364,Rent,1200.00,D\n")],
     "What is the total?", {"has": ["**1,254.80**"], "lacks": ["both sides", "3,745.20"]}),
    # A trial balance of signed balances (credits below nought), with no
    # amounts that move them: they add up. Credits 6,300 + 41,650 + 95,000 +
    # 12,500 = 155,450.00; sales nominals 4000-4999: 95,000 + 12,500; all
    # eight balances net to nought.
    ("the credit balances of a trial balance", [("tb.csv", SIGNED_TB)], "What is the total of the credit balances?",
     {"has": ["**-€155,450.00**"], "question": (-155450.0, 4)}),
    ("the debit balances of a trial balance", [("tb.csv", SIGNED_TB)], "Total of the debit balances",
     {"has": ["**€155,450.00**"], "question": (155450.0, 4)}),
    ("a range of nominal codes", [("tb.csv", SIGNED_TB)], "Total of nominals 4000 to 4999",
     {"has": ["**-€107,500.00**", "Nominal from 4000 to 4999"], "question": (-107500.0, 2)}),
    ("a range whose ends are both accounts", [("tb.csv", SIGNED_TB)], "Total of nominals 1100 to 3200",
     {"has": ["**-€39,500.00**"], "question": (-39500.0, 3)}),
    # The same ranges worded "from … to" and "between … and", and one whose
    # end reads like a year: never an amount over 1,100.00 or the year 1999.
    ("a range of codes from one to another", [("tb.csv", SIGNED_TB)], "Total of nominals from 1100 to 3200",
     {"has": ["**-€39,500.00**", "Nominal from 1100 to 3200"], "lacks": ["≥"], "question": (-39500.0, 3)}),
    ("a range of codes between two", [("tb.csv", SIGNED_TB)], "Total of nominals between 1100 and 3200",
     {"has": ["**-€39,500.00**"], "lacks": ["between 1,100.00"], "question": (-39500.0, 3)}),
    ("a range of codes ending like a year", [("tb.csv", SIGNED_TB)], "Balances of nominals 1000 to 1999",
     {"has": ["**€8,450.00**"], "lacks": ["no column holds dates"], "question": (8450.0, 1)}),
    # Grouped by the code column, "from 2025 to 2026" is a span of years (which this table has no dates for).
    ("years after a grouping by codes", [("tb.csv", SIGNED_TB)], "Total by nominal from 2025 to 2026",
     {"has": ["no column holds dates"], "lacks": ["Nominal from 2025"]}),
    # Without a code column named, figures between two numbers are amounts: 8,450.00 and 18,000.00.
    ("amounts between two figures beside codes", [("tb.csv", SIGNED_TB)], "Total of balances between 5000 and 20000",
     {"has": ["**€26,450.00**"], "question": (26450.0, 2)}),
    ("every balance of a trial balance", [("tb.csv", SIGNED_TB)], "Total of all balances",
     {"has": ["**€0.00**"], "lacks": ["running balance"]}),
    # Each line's tax against its own rate in a rate column: B-2's 5% of
    # 300.00 is 15.00, but 30.00 is stated (the 20% rate applied to it).
    ("tax per line at each line's rate", [("vat_lines.csv", "Invoice,Customer,VAT rate,Net,VAT,Gross\n"
                                                           "B-1,Harlow Ltd,20%,\"1,000.00\",200.00,\"1,200.00\"\n"
                                                           "B-2,Tring Farm,5%,300.00,30.00,330.00\n"
                                                           "B-3,Harlow Ltd,20%,50.00,10.00,60.00\n")],
     "check the VAT on every line", {"verified": False, "has": ["5% of 300.00 is 15.00", "Not verified"]}),
    # No status column, but what is left to pay on each line: F-01 and
    # F-04 have nothing left (paid in full), F-02 and F-03 have 300,00 and
    # 750,00 left. What was invoiced in April is the invoices' own amount,
    # 750,00 + 250,00 = 1.000,00, not the 750,00 still open on them.
    ("paid in full by what is left to pay", [("facturas.csv", FACTURAS)], "How many invoices are fully paid?",
     {"has": ["**2 rows**", "Pendiente = 0.00"], "question": (None, 2)}),
    ("unpaid by what is left to pay", [("facturas.csv", FACTURAS)], "How many invoices are unpaid?",
     {"has": ["**2 rows**", "Pendiente ≠ 0.00"], "question": (None, 2)}),
    ("what was invoiced, not what is left", [("facturas.csv", FACTURAS)], "How much did we invoice in April?",
     {"has": ["**1,000.00**", "total of Importe"], "lacks": ["**750.00**"], "question": (1000.0, 2)}),
    # "are paid" says the same as "fully paid"; "how much was paid" asks
    # for what was collected, 1.000,00 + 200,00 + 250,00 = 1.450,00; the
    # paid invoices' own amounts are 1.000,00 + 250,00 (nothing left on them).
    ("invoices that are paid", [("facturas.csv", FACTURAS)], "How many invoices are paid?",
     {"has": ["**2 rows**", "Pendiente = 0.00"], "question": (None, 2)}),
    ("how much was paid", [("facturas.csv", FACTURAS)], "How much was paid?",
     {"has": ["**1,450.00**", "total of Cobrado"], "question": (1450.0, 4)}),
    ("the amount of the paid invoices", [("facturas.csv", FACTURAS)], "Total of the invoices that are paid",
     {"has": ["**1,250.00**", "total of Importe"], "lacks": ["**0.00**"], "question": (1250.0, 2)}),
    ("what is left, when that is asked", [("facturas.csv", FACTURAS)], "How much is still owed?",
     {"has": ["**1,050.00**"]}),
    ("what is left of what was invoiced", [("facturas.csv", FACTURAS)], "How much of what we invoiced is still due?",
     {"has": ["**1,050.00**"], "lacks": ["2,500.00"]}),
    # Months named in the document's language in a column of their own:
    # février is 11 050,00 + 10 200,00 = 21 250,00.
    ("a month named in French", [("ca.csv", "Agence;Mois;CA HT\nLyon;Janvier 2026;12 400,00\n"
                                           "Lille;Janvier 2026;9 800,00\nLyon;Février 2026;11 050,00\n"
                                           "Lille;Février 2026;10 200,00\n")], "What were sales in February?",
     {"has": ["**21,250.00**", "Mois is Février 2026"], "question": (21250.0, 2)}),
    # "receive" asks nothing of its own: the payments of April, −500.00.
    ("payments received in a month", [("tx.csv", CUSTOMER_TX)],
     "How much did we receive in payments in April?", {"has": ["**-500.00**", "Type is Payment"],
                                                       "question": (-500.0, 1)}),
    # "Pay" where a column says which lines are payments: Acme's payment of
    # March, −1,200.00, not its invoice and payment together (0.00).
    ("what a customer paid", [("tx.csv", CUSTOMER_TX)], "How much did Acme pay us in March?",
     {"has": ["**-1,200.00**", "Type is Payment"], "question": (-1200.0, 1)}),
    # Two tables one under the other, each with its caption and header:
    # Ausgaben 230,00 + 95,40 + 64,10 = 389,50; two Einnahmen. Read as one
    # table, the second header would be a line and the count 7.
    ("the lower of two stacked tables", [("kassenbuch.csv", KASSENBERICHT)], "Total Ausgaben in March",
     {"has": ["**€389.50**"], "lacks": ["990.00"], "question": (389.5, 3)}),
    ("the upper of two stacked tables", [("kassenbuch.csv", KASSENBERICHT)], "How many Einnahmen were there?",
     {"has": ["**2 rows**"], "question": (None, 2)}),
    ("each stacked table's own total", [("kassenbuch.csv", KASSENBERICHT)], "Check the totals",
     {"verified": True, "has": ["€600.50, agrees", "€389.50, agrees"]}),
    # A word naming a column per month ("Recognised Apr/May/Jun") with a
    # month: that month's column, 100.00 + 150.00 + 50.00 = 300.00, not the
    # contracts that start in May. A column of no month keeps the date filter.
    ("a month that picks one of a word's columns", [("revenue.csv", RECOGNISED)], "Total recognised in May",
     {"has": ["**300.00**", "total of Recognised May"], "lacks": ["Start date in May"], "question": (300.0, 3)}),
    ("a month and a party on a word's columns", [("revenue.csv", RECOGNISED)],
     "How much was recognised for Birch in June?", {"has": ["**200.00**", "Recognised Jun"], "question": (200.0, 1)}),
    ("a month on a column of no month", [("revenue.csv", RECOGNISED)], "Total contract value in May",
     {"has": ["**2,400.00**", "Start date in May"], "question": (2400.0, 1)}),
    # A word that names a column alone and two others with it ("mva" in
    # "Beløp ekskl. mva", "Mva", "Beløp inkl. mva"): the one it names alone.
    # Account 6900: 125,00 + 62,50 = 187,50.
    ("the column a word names alone", [("bilag.csv", "Bilag;Konto;Beløp ekskl. mva;Mva;Beløp inkl. mva\n"
                                                    "501;6900;500,00;125,00;625,00\n502;6540;1.200,00;300,00;1.500,00\n"
                                                    "503;6900;250,00;62,50;312,50\n")],
     "Total mva on account 6900", {"has": ["**187.50**", "total of Mva where"], "question": (187.5, 2)}),
    # A "Gewinn/(Verlust)" column: the losses are its figures below nought,
    # (2.200,00) + (250,00) = −2.450,00; the biggest loss is the lowest,
    # A-2's −2.200,00; its gains are above nought, 1.500,00.
    ("the losses of a gain/loss column", [("abgaenge.csv", ABGAENGE)], "Total loss",
     {"has": ["**-2,450.00**"], "question": (-2450.0, 2)}),
    ("what was sold at a loss", [("abgaenge.csv", ABGAENGE)], "How many were sold at a loss?",
     {"has": ["**2 rows**"], "question": (None, 2)}),
    ("the biggest loss", [("abgaenge.csv", ABGAENGE)], "What was the largest loss?",
     {"has": ["**-2,200.00**", "A-2"], "lacks": ["1,500.00"]}),
    ("the net of a gain/loss column", [("abgaenge.csv", ABGAENGE)], "Total gain or loss",
     {"has": ["**-950.00**"], "question": (-950.0, 3)}),
    ("the gains of a gain/loss column", [("abgaenge.csv", ABGAENGE)], "Total gains",
     {"has": ["**1,500.00**"], "question": (1500.0, 1)}),
    # A check asked beside a question vouches only for what it checked.
    ("a check and a question about a voucher", [("ver.csv", VOUCHERS_SE)],
     "check the Summa totals, and what is the moms on verifikation 5003?",
     {"verified": False, "has": ["**250.00**", "where Verifikation is 5003", "550.00, agrees",
                                 "as a whole is not marked verified"], "lacks": ["**1,000.00**", "**1,250.00**"]}),
    ("a check beside a question it cannot answer", [("ver.csv", VOUCHERS_SE)],
     "check the totals and what is the freight on 5003?",
     {"verified": False, "has": ["could not find “freight”", "2,750.00, agrees"],
      "lacks": ["No stated total was available"]}),
    # Lines at quantity × price less their discount, taxed at the rate each states.
    ("a line that does not multiply out, discounts allowed", [("faktura.csv", FAKTURA_SE)], "check this invoice",
     {"verified": False, "has": ["5 × 20.00 = 100.00, but the line states 120.00"], "lacks": ["= 400.00, but"]}),
    ("what an invoice taxed at two rates should total", [("faktura.csv", FAKTURA_SE)],
     "what should the invoice total be?",
     {"verified": False, "has": ["**1,260.00**", "12% on 500.00 is 60.00", "25% on 560.00 is 140.00",
                                 "25.00 over"]}),
    # Indirect costs charged on top of a claim's lines.
    ("a claim's total with its indirect costs", [("claim.csv", CLAIM_INDIRECT % "3450.00")], "check the claim total",
     {"verified": True, "has": ["3,450.00, agrees with the recomputed subtotal with its discounts, charges"]}),
    ("a claim's total that does not add up", [("claim.csv", CLAIM_INDIRECT % "3500.00")], "check the claim total",
     {"verified": False, "has": ["is 3,500.00, but the recomputed figure", "3,450.00"]}),
    # The column the question's last word names.
    ("sales tax, not one of the sales", [("prov.csv", PROVINCES)], "How much sales tax did we collect in Ontario?",
     {"has": ["**6,240.00**", "total of Tax collected"], "question": (6240.0, 1)}),
    ("fees charged on exchange, never the rate", [("card.csv", CARD_FX)], "total FX fees",
     {"has": ["**£3.05**", "total of Fee GBP"], "lacks": ["FX rate"], "question": (3.05, 3)}),
    # A yes/no "paid" column in German and in English.
    ("unpaid where Bezahlt says Nein", [("re.csv", RECHNUNGEN_JA_NEIN)], "how much is unpaid?",
     {"has": ["**550.00**", "Bezahlt is Nein"], "question": (550.0, 2)}),
    ("unpaid where Paid says No", [("inv.csv", PAID_YES_NO)], "how much is unpaid?",
     {"has": ["**290.00**", "Paid is No"], "question": (290.0, 2)}),
    ("paid where Paid says Yes", [("inv.csv", PAID_YES_NO)], "total of paid invoices",
     {"has": ["**100.00**", "Paid is Yes"], "question": (100.0, 1)}),
    # The side of a two-sided column the question names.
    ("the deficits of a surplus/(deficit) column", [("ev.csv", EVENTS)], "total deficit",
     {"has": ["**-1,550.00**"], "lacks": ["1,450.00"], "question": (-1550.0, 2)}),
    ("the biggest deficit is the furthest below zero", [("ev.csv", EVENTS)], "which event had the biggest deficit",
     {"has": ["Book fair: -1,250.00"], "lacks": ["Charity run: -300.00", "Spring gala"]}),
    ("the biggest surplus", [("ev.csv", EVENTS)], "which event had the biggest surplus",
     {"has": ["Spring gala: 2,500.00"], "lacks": ["Book fair"]}),
    ("the biggest difference either way", [("bd.csv", BUDGET_DIFF)], "biggest difference",
     {"has": ["**-4,000.00**", "Marketing"], "lacks": ["**1,500.00**"]}),
    # A month that is a column of what the question names.
    ("a month as a column of what is asked", [("def.csv", DEFERRED)], "total deferred in February",
     {"has": ["**1,300.00**", "total of Deferred Feb"], "lacks": ["**2,500.00**"], "question": (1300.0, 3)}),
    # Cheques are the lines a cheque number marks.
    ("the largest cheque", [("chq.csv", CHEQUES_CA)], "What was the largest cheque we issued?",
     {"has": ["**1,800.00**", "Landlord Inc"], "lacks": ["**3,100.00**"]}),
    ("the cheques' total", [("chq.csv", CHEQUES_CA)], "total of the cheques",
     {"has": ["**2,040.00**"], "question": (2040.0, 2)}),
    # A register whose due date comes before its invoice date. A month the
    # question puts on nothing, or on "dated"/"issued", is the invoice
    # date's: February is A-2 200.00 + A-3 400.00 = 600.00 (the due date
    # would give A-1's 100.00); "falling due" in March is the due date's,
    # 200.00 + 400.00 again, and April's due is A-4's 800.00.
    ("a month on a register with a due date", [("fakturor.csv", DUE_FIRST)], "Total for February",
     {"has": ["**600.00**", "Invoice date in February"], "question": (600.0, 2)}),
    ("the invoice date a question names", [("fakturor.csv", DUE_FIRST)],
     "What is the total due on invoices dated in February?",
     {"has": ["**600.00**", "Invoice date in February"], "lacks": ["Due date in"], "question": (600.0, 2)}),
    ("issued in a month", [("fakturor.csv", DUE_FIRST)], "Total amount due for invoices issued in March",
     {"has": ["**800.00**", "Invoice date in March"], "question": (800.0, 1)}),
    ("the due date a question names", [("fakturor.csv", DUE_FIRST)], "How much falls due in April?",
     {"has": ["**800.00**", "Due date in April"], "question": (800.0, 1)}),
    # A German cash plan whose last row is what receipts leave after
    # payments: Jan 4.500,00 − 3.800,00 = 700,00 agrees; Feb 2.750,00 −
    # 2.900,00 = −150,00, stated −250,00. That row is no line: the smallest
    # Feb line is Sonstige Einnahmen's 250,00, and there are four lines.
    ("a net row checked as receipts less payments", [("liquiditaet.csv", LIQUIDITAET)], "Check the totals",
     {"verified": False, "has": ["Jan stated on row 8 of `liquiditaet.csv`, 700.00, agrees with “Summe Einzahlungen” − "
                                 "“Summe Auszahlungen”", "is -250.00, but “Summe Einzahlungen” − “Summe Auszahlungen” "
                                 "is -150.00"]}),
    ("a net row is not the smallest line", [("liquiditaet.csv", LIQUIDITAET)], "What is the smallest figure in Feb?",
     {"has": ["**250.00**", "Sonstige Einnahmen"], "lacks": ["**-250.00**"]}),
    ("a net row is not counted", [("liquiditaet.csv", LIQUIDITAET)], "How many lines are there?",
     {"has": ["**4 rows**"]}),
    # Receipts above payments on one sheet, each under its caption and
    # header: the total is told per table (2 450,00 and 1 180,50), never
    # their 3 630,50; a word naming one table answers that one.
    ("two stacked tables are not added together", [("tresorerie.csv", TRESORERIE)], "What is the total?",
     {"has": ["2 separate tables", "“Encaissements”: **2,450.00**", "“Décaissements”: **1,180.50**"],
      "lacks": ["3,630.50"]}),
    ("a total named of one stacked table", [("tresorerie.csv", TRESORERIE)], "Total Décaissements",
     {"has": ["**1,180.50**"], "lacks": ["3,630.50", "separate tables"]}),
    # A journal whose marks say each amount's side: account 4000 holds
    # two credits, 5,000.00 + 4,401.00, a credit balance of 9,401.00 (not
    # a figure below nought); account 1400 a debit of 4,401.00.
    ("a credit balance named as one", [("gl.csv", SIDED_GL)], "What is the balance of account 4000?",
     {"has": ["**€9,401.00 credit**", "debits less credits"], "lacks": ["-€9,401.00"]}),
    ("a debit balance", [("gl.csv", SIDED_GL)], "What is the balance of account 1400?",
     {"has": ["**€4,401.00**"], "lacks": ["credit**"]}),
    # Payments written as negatives are added: 1,000.00 + (−640.00) = 360.00.
    ("a net row over negative payments", [("cash.csv", "Item,Amount\nFees received,\"1,000.00\"\n"
                                                       "Total receipts,\"1,000.00\"\nRent,-400.00\nPhone,-240.00\n"
                                                       "Total payments,-640.00\nNet cash movement,360.00\n")],
     "Check the totals", {"verified": True, "has": ["360.00, agrees with “Total receipts” + “Total payments”"]}),
]


def materialise(name, content, folder):
    path = os.path.join(folder, name)
    if content == "TRUNCATED":
        data = pdf_bytes([["Statement", "Total 1,000.00"]])
        data = data[: len(data) // 2]
    elif isinstance(content, list):
        data = pdf_bytes(content)
    elif isinstance(content, str):
        data = content.encode("utf-8")
    else:
        data = content
    with open(path, "wb") as f:
        f.write(data)
    return {"filename": name, "file_path": path, "mime_type": "", "attachment_id": "att_" + re.sub(r"\W", "_", name)}


def run(files, prompt):
    folder = tempfile.mkdtemp(prefix="kavri-answers-")
    try:
        return engine.analyse(prompt, [materialise(n, c, folder) for n, c in files])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class AnswerTable(unittest.TestCase):
    def test_cases(self):
        for title, files, prompt, want in CASES:
            with self.subTest(case=title):
                a = run(files, prompt)
                body = a.body
                if "verified" in want:
                    self.assertIs(a.is_verified, want["verified"], body)
                for text in want.get("has", []):
                    self.assertIn(text, body)
                for text in want.get("lacks", []):
                    self.assertNotIn(text, body)
                if "calc" in want:
                    part, calculated, stated, ok = want["calc"]
                    calc = next((c for c in a.calculations if part in c["label"]), None)
                    self.assertIsNotNone(calc, [c["label"] for c in a.calculations])
                    self.assertEqual((calc["calculated_value"], calc["stated_value"], calc["is_verified"]),
                                     (calculated, stated, ok))
                cited = {(c["source_document"], c.get("row_number")) for c in a.citations}
                for row in want.get("rows", []):
                    self.assertIn(row, cited)
                if "question" in want:
                    figure, count = want["question"]
                    used = next(t for t in a.tables if t["title"].startswith("Rows used"))
                    self.assertEqual(len(used["rows"]), count)
                    self.assertTrue(all(r[0].startswith("Row ") for r in used["rows"]))
                    if figure is not None:
                        self.assertEqual(a.figures[0]["calculated_value"], figure)
                    # A computed figure is never offered as a check of a stated one.
                    self.assertTrue(all(c.get("stated_value") is not None for c in a.calculations))

    def test_verified_only_when_every_checked_figure_agrees(self):
        # Two documents: one total right, one wrong; and a mixed-currency one.
        good = ("good.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,3.00\n")
        bad = ("bad.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,4.00\n")
        mixed = ("mixed.csv", "Item,Amount\nA,$1.00\nB,€2.00\nTotal,$3.00\n")
        for files, verified in (([good], True), ([good, bad], False), ([good, mixed], False)):
            with self.subTest(files=[f[0] for f in files]):
                a = run(files, "check the totals")
                self.assertIs(a.is_verified, verified)
                checked = [c for c in a.calculations if c.get("stated_value") is not None]
                self.assertEqual(all(c["is_verified"] for c in checked), verified)


class SummaryLabels(unittest.TestCase):
    def test_labels_are_found_whatever_the_order_of_the_texts(self):
        # A column's distinct texts are searched joined one per line, in
        # the order a set gives them: "Invoice" before "Total credits" must
        # not read as the label "invoice total" and hide "Total credits".
        from kavri_agent.analysis import table
        texts = ["Invoice", "Total credits", "Receipt - thank you", "Sub", "total", "Grand", "total",
                 "Total debits"]
        for order in (texts, texts[::-1], sorted(texts)):
            with self.subTest(order=order):
                self.assertEqual(sorted(set(table._matching(order, table.MAYBE_LABEL_LINE))),
                                 ["Total credits", "Total debits", "total"])

    def test_what_receipts_leave_after_payments_is_a_row_of_its_own(self):
        # Worked out from the lines in any language; a surplus carried in
        # from before is a balance, and a "net" figure of a line is a line.
        from kavri_agent.analysis import table
        rows = [("Net cash movement", "net"), ("Net change in cash", "net"), ("Surplus/(deficit)", "net"),
                ("Überschuss/Fehlbetrag", "net"), ("Excédent / (déficit)", "net"), ("Superávit/(déficit)", "net"),
                ("Net increase/(decrease) in cash", "net"), ("Surplus for the year", "net"),
                ("Surplus b/f", None), ("Surplus brought forward", None), ("Net sales", None), ("Net pay", None),
                ("Total receipts", "total")]
        for text, role in rows:
            with self.subTest(label=text):
                self.assertEqual(table.label_role(text), role)


class Routing(unittest.TestCase):
    def test_prompts_go_where_their_verbs_say(self):
        cases = [
            # prompt, documents attached, kinds in order
            ("Check the stated total of this invoice list.", 1, ["totals"]),
            ("Is this invoice correct?", 1, ["totals"]),
            ("Do the debits equal the credits?", 1, ["totals"]),
            ("Does the total row add up?", 1, ["totals"]),
            ("tie out the register", 1, ["totals"]),
            ("foot the ledger", 1, ["totals"]),
            ("Prüfe die Summen", 1, ["totals"]),
            ("What is the balance?", 1, ["question"]),
            ("Check which invoices are unpaid", 1, ["question"]),
            ("How many invoices are overdue?", 1, ["question"]),
            ("reconcile these", 2, ["reconciliation"]),
            ("Which cash book items are not in the bank feed?", 2, ["reconciliation"]),
            ("Which items are not in the ledger?", 1, ["question"]),
            ("Which of Brennan's invoices are not on our ledger?", 2, ["reconciliation"]),
            ("Which payments are not in their statement?", 2, ["reconciliation"]),
            ("compare the bank feed with the cash book", 2, ["reconciliation"]),
            ("Summarise this PDF", 1, ["summary"]),
            ("Check the totals and summarise the document", 1, ["totals", "summary"]),
            ("reconcile the two files and check the totals", 2, ["reconciliation", "totals"]),
            ("Check the totals, and what is the largest invoice?", 1, ["totals", "question"]),
            ("Verify the totals and tell me the gross total for Keller", 1, ["totals", "question"]),
            ("Check the subtotals and the grand total", 1, ["totals"]),
            # A cheque as a way of paying is no request to check anything.
            ("How much did we pay by check?", 1, ["question"]),
            # A cheque named as a thing is asked about, not a request to check.
            ("What is the largest check we wrote?", 1, ["question"]),
            ("Which checks did we write after 01/10/2026?", 1, ["question"]),
            ("Check the largest cheque", 1, ["totals"]),
            # A voucher ("Verifikation") is no request to verify.
            ("what is the moms on verifikation 5003?", 1, ["question"]),
            ("check the totals, and what is the moms on verifikation 5003?", 1, ["totals", "question"]),
            ("which invoices on the supplier statement aren't in our books?", 2, ["reconciliation"]),
            # An audit as an engagement is no request to audit.
            ("How many hours were worked on the Kestrel audit?", 1, ["question"]),
            ("please audit the totals", 1, ["totals"]),
            ("Total of cheques cleared in May", 1, ["question"]),
            ("Check the extensions and tell me the Dallas stock value", 1, ["totals", "question"]),
            ("Tie out the ledger, then tell me the balance owed by Keller", 1, ["totals", "question"]),
            # A figure, a column or a filter named without a question word
            # is still a question; only a prompt naming nothing is not.
            ("Net sales for the North region", 1, ["question"]),
            ("Umsatz Region Süd", 1, ["question"]),
            ("montant TTC de mars", 1, ["question"]),
            ("Openstaand bedrag klant Jansen", 1, ["question"]),
            ("acme owed", 1, ["question"]),
            ("Gross pay in Q3 2025", 1, ["question"]),
            ("Hello, here you go, thanks", 1, ["overview"]),
            ("", 2, ["reconciliation"]),
            ("anything", 0, ["missing"]),
        ]
        for prompt, n, kinds in cases:
            with self.subTest(prompt=prompt):
                self.assertEqual(engine.intents(prompt, [{}] * n), kinds)


class RefineKeepsTruth(unittest.TestCase):
    def test_every_action_keeps_figures_exceptions_and_verdict(self):
        from kavri_agent.analysis import refining
        register = ("register.csv", "Invoice No,Amount\nINV-1,1000.00\nINV-2,1254.00\nINV-3,500.00\n")
        ledger = ("ledger.csv", "Reference,Amount\nINV-1,1000.00\nINV-2,1524.00\nINV-4,75.00\n")
        a = run([register, ledger], "reconcile")
        self.assertFalse(a.is_verified)
        exceptions = next(t for t in a.tables if t["title"].startswith("Exceptions"))
        # INV-2: 1,254.00 against 1,524.00 (digits 2 and 5 swapped, difference 270.00 = 9 × 30).
        self.assertIn("Amount differs (likely transposition)", [r[1] for r in exceptions["rows"]])
        message = {"content": a.text, "is_verified": a.is_verified, "metadata": {"response_spec": a.response_spec()}}
        figures = {"2,754.00", "2,599.00", "-155.00", "270.00", "-500.00", "75.00"}
        for action in refining.REFINE_ACTIONS:
            with self.subTest(action=action):
                text = refining.refine(action, message)
                for figure in figures:
                    self.assertIn(figure, text)
                for ident in ("INV-2", "INV-3", "INV-4"):
                    self.assertIn(ident, text)
                # Only what the original verified may be called verified or in agreement.
                for claim in ("Verified:", "(verified)", "check out", "— agrees", "(they match)"):
                    self.assertNotIn(claim, text)
                self.assertIn("does not agree" if action != "SIMPLER" else "needs a closer look", text)
        clean = run([("x.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,3.00\n")], "check")
        text = refining.refine("SHORTER", {"content": clean.text, "is_verified": True,
                                           "metadata": {"response_spec": clean.response_spec()}})
        self.assertIn("Verified:", text)


class ThroughTheDaemon(unittest.TestCase):
    """A question and a refine as the page sends them."""

    def ask(self, d, name, data, prompt):
        """A new conversation's turn on one uploaded file: the conversation and the turn's events, done."""
        cid = d.json("POST", "/api/conversations", {"title": name})["conversation_id"]
        ids = [d.upload(name, data, cid)["attachment_id"]]
        events = d.turn(cid, prompt, ids)
        self.assertEqual(events[-1][0], "done")
        return cid, events

    def test_question_then_refine(self):
        from tests.daemon.support import Daemon
        with Daemon() as d:
            cid, events = self.ask(d, "register.csv", REGISTER, "What is the total of unpaid invoices over 10,000?")
            done = events[-1][1]
            self.assertIn("53,500.00", done["accumulated"])
            used = next(t for t in done["response_spec"]["tables"] if t["title"] == "Rows used")
            self.assertEqual([r[0] for r in used["rows"]], ["Row 4", "Row 5", "Row 7"])
            self.assertIs(done["is_verified"], False)
            refined = d.json("POST", "/api/chat/refine", {"conversation_id": cid, "action": "SHORTER"})
            self.assertIn("53,500.00", refined["content"])
            self.assertIn("Row 7", refined["content"])
            self.assertIs(refined["is_verified"], False)
            self.assertNotIn("Verified:", refined["content"])

    def test_cells_arrive_escaped_in_answer_and_refine(self):
        from tests.daemon.support import Daemon
        with Daemon() as d:
            cid, events = self.ask(d, "h.csv", HOSTILE.encode(), "total per vendor")
            streamed = "".join(p.get("delta", "") for name, p in events if name == "token")
            for text in (events[-1][1]["accumulated"], streamed):
                self.assertNotIn("<img", text)
                self.assertIn("&lt;img src=x onerror=alert(1)&gt;", text)
            refined = d.json("POST", "/api/chat/refine", {"conversation_id": cid, "action": "TABLE"})
            # The refined answer sets the rows table in markdown: its cells are escaped too.
            self.assertIn("Row 2", refined["content"])
            self.assertNotIn("<img", refined["content"])
            self.assertNotIn("[click](javascript", refined["content"])
            self.assertIn("\\[click\\]", refined["content"])


class ScaleOfReading(unittest.TestCase):
    def test_xlsx_currency_number_formats_are_read(self):
        # A workbook whose cells show $, € and $ by number format, with a
        # total row in $: 100 + 200 + 300 cannot be added across currencies.
        from kavri_agent.deliverables import document, xlsx
        amount = document.Amount
        table = document.Table("Lines", ["Item", "Amount"], [
            ["A", amount(Decimal("100"), "USD", "$100.00")], ["B", amount(Decimal("200"), "EUR", "€200.00")],
            ["C", amount(Decimal("300"), "USD", "$300.00")], ["Total", amount(Decimal("600"), "USD", "$600.00")]])
        data = xlsx.render(document.Document("Lines", [table]))
        a = run([("shown.xlsx", data)], "check the total")
        self.assertFalse(a.is_verified)
        self.assertIn("cannot be verified", a.body)
        same = document.Table("Lines", ["Item", "Amount"], [
            ["A", amount(Decimal("100"), "EUR", "€100.00")], ["B", amount(Decimal("200.5"), "EUR", "€200.50")],
            ["Total", amount(Decimal("300.5"), "EUR", "€300.50")]])
        a = run([("eur.xlsx", xlsx.render(document.Document("Lines", [same])))], "check the total")
        self.assertTrue(a.is_verified, a.body)
        self.assertIn("€300.50", a.body)

    def test_every_sheet_of_a_workbook_is_checked(self):
        # Two payroll sheets with real date cells (46027 = 2026-01-05, 46058 =
        # 2026-02-05). January: 3,100.00 + 2,450.50 = 5,550.50, as stated.
        # February states 5,600.00 but 3,100.00 + 2,480.00 = 5,580.00.
        def sheet(month, day, second, total):
            return [["Payroll " + month], ["Pay date", "Employee", "Net pay (EUR)"],
                    [(day, 14), "A. Meyer", 3100.0], [(day, 14), "B. Costa", second], ["Total", None, total]]
        data = workbook_bytes([("Jan", sheet("January", 46027, 2450.5, 5550.5)),
                               ("Feb", sheet("February", 46058, 2480.0, 5600.0))])
        a = run([("payroll.xlsx", data)], "check the totals")
        self.assertFalse(a.is_verified)
        self.assertIn("row 5 of sheet “Jan”", a.body)
        self.assertIn("€5,550.50, agrees", a.body)
        self.assertIn("row 5 of sheet “Feb”", a.body)
        self.assertIn("€5,580.00", a.body)
        self.assertNotIn("state no total", a.body)
        february = next(c for c in a.calculations if "Feb" in c["label"])
        self.assertEqual((february["calculated_value"], february["stated_value"]), (5580.0, 5600.0))

    def test_a_question_about_the_second_sheet(self):
        # Credit notes on their own sheet: 120.00 + 456.24 = 576.24.
        data = workbook_bytes([
            ("Sales", [["Date", "Invoice", "Customer", "Net (GBP)"], [(46034, 14), "SI-1001", "Bramley Foods", 1200.0],
                       [(46050, 14), "SI-1002", "Castle Hardware", 845.5], [(46062, 14), "SI-1003", "Elmstead", 310.0]]),
            ("Credit notes", [["Date", "Credit note", "Customer", "Gross (GBP)"],
                              [(46067, 14), "CN-201", "Castle Hardware", 120.0],
                              [(46162, 14), "CN-202", "Bramley Foods", 456.24]])])
        a = run([("sales.xlsx", data)], "What is the total of the credit notes?")
        self.assertIn("576.24", a.body)
        self.assertNotIn("2,355.50", a.body)

    def test_a_month_asked_of_a_workbook_with_a_sheet_per_month(self):
        # Expense claims, one sheet a month, alike in layout: April's Ops
        # claims are 210.00 (3 Apr) + 64.25 (8 Apr) = 274.25; March's sheet,
        # read first, has no April rows and must not answer 0.00.
        def sheet(name, rows):
            return (name, [["Date", "Employee", "Team", "Amount (EUR)"]] + [[(d, 14), e, t, a] for d, e, t, a in rows])
        data = workbook_bytes([
            sheet("Mar 2026", [(46085, "J. Müller", "Ops", 120.0), (46090, "L. Rossi", "Sales", 80.0),
                               (46100, "C. Dubois", "Ops", 45.5)]),
            sheet("Apr 2026", [(46115, "J. Müller", "Ops", 210.0), (46120, "C. Dubois", "Ops", 64.25),
                               (46125, "L. Rossi", "Sales", 99.0)])])
        for prompt in ("Total amount for the Ops team in April", "How much did Ops spend in April 2026?"):
            with self.subTest(prompt=prompt):
                a = run([("claims.xlsx", data)], prompt)
                self.assertIn("274.25", a.body)
                self.assertEqual(a.figures[0]["calculated_value"], 274.25)
                self.assertFalse(a.is_verified)
                self.assertNotIn("only:", a.body)
        # Both months asked: March's Ops 120.00 + 45.50 = 165.50 is on the
        # first sheet, April's 274.25 on the second; the total is both
        # sheets', 165.50 + 274.25 = 439.75, each sheet's shown; 4 rows.
        for prompt, figure in (("Total amount for the Ops team in March or April", "**€439.75**"),
                               ("How many Ops claims in March or April?", "**4 rows**")):
            with self.subTest(prompt=prompt):
                a = run([("claims.xlsx", data)], prompt)
                self.assertIn(figure, a.body)
                self.assertIn("on 2 sheets of `claims.xlsx`", a.body)
                self.assertIn("sheet “Mar 2026”: %s" % ("€165.50 in 2 rows" if "€" in figure else "2 rows"), a.body)
                self.assertIn("sheet “Apr 2026”: %s" % ("€274.25 in 2 rows" if "€" in figure else "2 rows"), a.body)
                self.assertNotIn("only:", a.body)
        # The largest is not built across sheets: one sheet is answered and
        # the answer says the other's rows are left out.
        a = run([("claims.xlsx", data)], "Largest Ops claim in March or April")
        self.assertIn("This figure is for sheet “Mar 2026” of `claims.xlsx` only: the rows that fit the question "
                      "on sheet “Apr 2026” are not in it.", a.body)
        self.assertIn("€120.00", a.body)
        # No filter at all: the whole workbook, 120.00 + 80.00 + 45.50 +
        # 210.00 + 64.25 + 99.00 = 618.75.
        a = run([("claims.xlsx", data)], "What is the total amount?")
        self.assertIn("**€618.75**", a.body)
        self.assertEqual(a.figures[0]["calculated_value"], 618.75)

    def test_xlsx_numbers_and_currency_header(self):
        rows = [["Invoice", "Amount (GBP)"], ["I-1", 10.5], ["I-2", 20.25], ["Total", 30.75]]
        a = run([("gbp.xlsx", xlsx_bytes(rows))], "check the total")
        self.assertTrue(a.is_verified)
        self.assertIn("£30.75", a.body)
        self.assertEqual(a.calculations[0]["currency"], "GBP")
        self.assertEqual(a.calculations[0]["stated_value"], 30.75)


if __name__ == "__main__":
    unittest.main()
