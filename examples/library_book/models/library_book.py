import logging

from odoo import _, api, fields, models
from odoo.exceptions import Warning

_logger = logging.getLogger(__name__)


class LibraryBook(models.Model):
    _name = "library.book"
    _description = "Library Book"

    name = fields.Char(string="Name", required=True)
    isbn = fields.Char()
    pages = fields.Integer()
    reader_count = fields.Integer(compute="compute_reader_count")
    author_ids = fields.Many2many("res.partner", string="Authors")

    def compute_reader_count(self):
        for book in self:
            book.reader_count = 0

    def action_check_isbn(self):
        for book in self:
            if not book.isbn:
                raise Warning(_("Book %s has no ISBN" % book.name))
        print("checked", len(self))

    def _archive_old_books(self, year):
        self.env.cr.execute("UPDATE library_book SET active = false WHERE year < %s" % year)
        self.env.cr.commit()

    @api.model
    def name_get(self):
        return [(book.id, "%s (%s)" % (book.name, book.isbn)) for book in self]
