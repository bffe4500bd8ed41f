;---------------------------------------------------------
; Disassembled with Zendrik 0.1 by Tolvane
; Date: *
; Time: *
;---------------------------------------------------------

.org	9D95h

 PUSH AF
 PUSH BC
 PUSH DE
 PUSH HL
 LD HL,$9DC2
 LD DE,$C000
 LD BC,$0020
 LDIR
 LD HL,$C000
 LD B,$20
 XOR A
 ADD A,(HL)
 INC HL
 DJNZ $FC
 NEG
 LD	IX,$C100
 LD (IX+$00),A
 SET 00,(IX+$01)
 POP HL
 POP DE
 POP BC
 POP AF
 RET

.end
