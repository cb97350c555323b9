"""Module docstring [doc->REQ-1]
spans [impl->REQ-2]
lines [unit->REQ-3]"""
x = "# [impl->REQ-4]"  # [int->REQ-5]
'''one line [doc->REQ-6]''' # [doc->REQ-7]
# """ opens nothing [doc->REQ-8]
y = """ # [doc->REQ-9]

still open '''
"""
'''
