from odoo import api, fields, models


class LibraryLoan(models.Model):
    _name = "library.loan"
    _description = "Library Loan"

    book_id = fields.Many2one("library.book", required=True)
    reader_id = fields.Many2one("res.partner", required=True)
    date_due = fields.Date()
    overdue = fields.Boolean(compute="_compute_overdue")

    @api.depends("date_due")
    def _compute_overdue(self):
        today = fields.Date.today()
        for loan in self:
            loan.overdue = bool(loan.date_due and loan.date_due < today)
            loan.book_id.write({"pages": loan.book_id.pages})

    def unlink(self):
        try:
            self.mapped("book_id")
        except Exception:
            pass
        return super().unlink()


class LibraryBookLoans(models.Model):
    _inherit = "library.book"

    loan_count = fields.Integer(compute="_compute_loan_count")

    def _compute_loan_count(self):
        for book in self:
            book.loan_count = len(book.loan_ids)
