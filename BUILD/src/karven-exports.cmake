# Generated from src/interface/karven.exports by cmake/export-table.cmake; do not edit.
set(KARVEN_GCC_SYMBOLS "_Z8fnKARVENv;_ZN7CKARVENC1Ev;_ZN7CKARVENC2Ev;_ZN7CKARVENaSERKS_;decode_dtmf;init_dtmf_decoder;nKARVEN;set_l")
set(KARVEN_WINDOWS_EXPORTS "1 ??0CKARVEN@@QAE@XZ;2 ??4CKARVEN@@QAEAAV0@ABV0@@Z;3 decode_dtmf;4 ?fnKARVEN@@YAHXZ;5 init_dtmf_decoder;6 ?nKARVEN@@3HA;7 set_l")
set(KARVEN_INTERNAL_NAMES "karven_construct;_ZN7CKARVENC1Ev;_ZN7CKARVENC2Ev;karven_assign;_ZN7CKARVENaSERKS_;_Z8fnKARVENv;nKARVEN")
