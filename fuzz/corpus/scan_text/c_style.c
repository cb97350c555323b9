// [impl->REQ-LOGIN-001] [doc->REQ-1] [doc->REQ-1]
int a = "// [impl->REQ-2]"; /* [unit->REQ-3] */ /* [perf->REQ-4]
   [int->REQ-5] still open
   end */ x = '"'; // [impl->REQ-6]
char* s = "\" // [impl->REQ-7]"; //* [doc -> REQ-8] [ doc->REQ-8] [docs->REQ-8]
/*/ [impl->REQ-9] */ [[doc->REQ-10]] [see [doc->REQ-11]] [doc->REQ-12
[a->b] [doc->REQ-1->x] [doc->req-1] [doc->REQ-] [doc->] [doc\xC2\xA0->REQ-1]
line
// [impl->REQ-1]
// [doc->REQ-2]
/* open at the end// [doc ->REQ-1] [impl->REQ- ]
