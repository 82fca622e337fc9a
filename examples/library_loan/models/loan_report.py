from odoo import models


def loan_report(self:
    return self.env["library.loan"].search([])
