from odoo import fields, models


class LibraryBook(models.Model):
    _inherit = "library.book"

    loan_ids = fields.One2many("library.loan", "book_id", string="Loans")
